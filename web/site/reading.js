// The reading view: the window on top as the page's own text, for a screen too small for the
// grid to be read (layout.js says when it shows). Its header stands in its frame's colours and
// its text in its own; the story's lines join into paragraphs that reflow to the width, runs of
// blanks are one, and a line the story indented (a prompt, THE END) stands apart, as it does
// on the screen.
const page = document.getElementById('page');
const story = document.getElementById('story');
const header = document.getElementById('reading-header');
const body = document.getElementById('reading-text');
const reading = document.getElementById('reading');

const css = (color) => '#' + color.toString(16).padStart(6, '0');

// The window's text as paragraphs, each a list of lines: an empty line ends one, an indented
// line is one of its own, and so is a line that starts at one of `breaks` (an offset).
function paragraphs(text, breaks) {
  const out = [];
  let open = null;
  let at = 0;
  for (const line of text.split('\n')) {
    const words = line.trim();
    const apart = /^\s/.test(line);
    if (!words) {
      open = null;
    } else if (open && !apart && !breaks.includes(at)) {
      open.lines.push(words);
    } else {
      open = { lines: [words], apart };
      out.push(open);
      if (apart) open = null;
    }
    at += line.length + 1;
  }
  return out;
}

function paragraph({ lines, apart }) {
  const p = document.createElement('p');
  p.textContent = lines.join(' ').replace(/\s+/g, ' ');
  if (apart) p.className = 'apart';
  return p;
}

// The window as last told, and whether the view shows it yet.
let shown = { title: '', text: '', breaks: [], colours: [0, 0, 0, 0], more: false, drawn: true };

// Draws the window as last told, if the view does not show it yet. Drawn only where the page
// shows the view: beside the grid, a view no one sees would cost every key its time.
export function drawWindow() {
  if (shown.drawn || page.dataset.layout !== 'reading') return;
  shown.drawn = true;
  const [color, background, frameColor, frameBackground] = shown.colours;
  header.textContent = shown.title.trim();
  header.style.color = css(frameColor);
  header.style.background = css(frameBackground);
  reading.style.color = css(color);
  reading.style.background = css(background);
  body.replaceChildren(...paragraphs(shown.text, shown.breaks).map(paragraph));
  story.scrollTop = shown.more ? story.scrollHeight : 0;
}

// The window on top: its header, its text and its colours as 0xRRGGBB (text and background,
// then the frame's).
export function showWindow(title, text, colours) {
  // More of the same window is read on from where it was; another window from its start. What
  // came after a wait on a line of its own (the fail message after the question) is a
  // paragraph of its own, as it stands on a line of its own on the screen.
  const more = title === shown.title && text.startsWith(shown.text);
  const breaks = more ? shown.breaks : [];
  if (more && text[shown.text.length] === '\n') breaks.push(shown.text.length + 1);
  shown = { title, text, breaks, colours, more, drawn: false };
  drawWindow();
}
