// What a screen reader follows: the canvas named by the screen's text on every frame, and a
// live region that gets what the story told since the last frame (the narration's news: a
// window opened, the question again once the OOPS window has closed, a line typed).

const canvas = document.getElementById('screen');
const log = document.getElementById('log');
const logLimit = 60;

// A new entry at the end of the live region; once it holds its fill, the oldest entry is
// the one that moves there.
export function announce(text) {
  const entry = log.childElementCount >= logLimit ? log.firstElementChild : document.createElement('p');
  entry.textContent = text;
  log.append(entry);
}

// The news of the run's last frame, kept for the page's word on how the run ended: the two
// are read as one entry, since a reader may skip the first of two added at once (Orca does,
// in Firefox).
let lastNews = '';

// A frame's text, and the news it brought (empty when the story told nothing new); `last`
// for the frame that ends the run.
export function readFrame(text, news, last) {
  canvas.setAttribute('aria-label', text || 'empty screen');
  if (last) lastNews = news;
  else if (news) announce(news);
}

// How the run ended, after what its last frame brought.
export function announceEnd(text) {
  announce(lastNews ? `${lastNews}\n${text}` : text);
  lastNews = '';
}
