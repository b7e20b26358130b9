// Keys written once for both sides: what the browser presses, and the same key in the picture
// tool's --keys notation for the headless run.
const named = {
  Enter: '\\r', Escape: '\\e', Backspace: '\\x08', Tab: '\\x09', F10: '\\k44',
  Home: '\\k47', ArrowUp: '\\k48', ArrowLeft: '\\k4b', ArrowRight: '\\k4d', End: '\\k4f',
  ArrowDown: '\\k50', Delete: '\\k53',
};

export const key = (name) => ({ browser: name, headless: named[name] });

export const ctrl = (letter) => ({
  browser: `Control+${letter}`,
  headless: '\\x' + (letter.toUpperCase().charCodeAt(0) - 64).toString(16).padStart(2, '0'),
});

// Printable ASCII, one key a character.
export const typed = (text) => [...text].map((c) => ({
  browser: c, headless: c === '\\' ? '\\\\' : c,
}));

// A character of another keyboard layout, given as its code page 437 byte for the headless run.
export const foreign = (character, code, byte) => ({
  browser: { key: character, code }, headless: '\\x' + byte.toString(16).padStart(2, '0'),
});

// Any three keys close the introduction; Ctrl-C is an ordinary key at a key wait.
export const introduction = [...typed('ab'), ctrl('c')];
