'use strict';

// What was said before the page opened: the last texts stored on the server,
// then the live ones, and earlier pages as the log is scrolled to its top.
// The WebSocket opens first and its chat texts are held back until the
// history has come, so that nothing said in between is lost; a text in both
// (the end of the history and the start of what was held) is shown once.
const HISTORY_PAGE = 100;

const past = {
  // Live chat texts waiting for the history; null when not waiting.
  held: null,
  // The id of the oldest text shown; null when none came from the history.
  oldest: null,
  // No earlier texts are left on the server.
  exhausted: true,
  loading: false,
  watching: false,
};

function sameBytes(a, b) {
  if (a.length !== b.length)
    return false;
  for (let i = 0; i < a.length; ++i) {
    if (a[i] !== b[i])
      return false;
  }
  return true;
}

// How many texts at the start of held are the last ones of stored.
function seamOverlap(stored, held) {
  for (let k = Math.min(stored.length, held.length); k > 0; --k) {
    let same = true;
    for (let i = 0; i < k && same; ++i)
      same = sameBytes(stored[stored.length - k + i], held[i]);
    if (same)
      return k;
  }
  return 0;
}

// {id, time, tag, body (base64)} as the server sends it.
function storedText(entry) {
  const body = atob(entry.body);
  const bytes = new Uint8Array(2 + body.length);
  bytes.set(encoder.encode(entry.tag), 0);
  for (let i = 0; i < body.length; ++i)
    bytes[2 + i] = body.charCodeAt(i);
  return { id: entry.id, when: new Date(entry.time), bytes };
}

// A line like a live one, with the time the server received the text; a
// text of another day shows its date too.
function storedLine(text) {
  const line = document.createElement('div');
  line.className = tagOf(text.bytes) === TAG_PRIVATE ? 'line private' : 'line';
  const time = document.createElement('time');
  time.dateTime = text.when.toISOString();
  const today = text.when.toDateString() === new Date().toDateString();
  const lang = document.documentElement.lang;
  time.textContent = today ? text.when.toLocaleTimeString(lang) : text.when.toLocaleString(lang);
  const span = document.createElement('span');
  span.className = 'text';
  span.textContent = decode(text.bytes.subarray(2));
  line.append(time, span);
  return line;
}

async function fetchHistory(before) {
  const query = before === null ? '' : `&before=${before}`;
  const answer = await fetch(`/history?limit=${HISTORY_PAGE}${query}`,
    { cache: 'no-store', signal: AbortSignal.timeout(5000) });
  if (!answer.ok)
    return null;
  return (await answer.json()).map(storedText);
}

// A new WebSocket: its chat texts wait for the history.
function startHistory() {
  past.held = [];
  if (!past.watching) {
    past.watching = true;
    el.log.addEventListener('scroll', () => {
      if (el.log.scrollTop < 32)
        loadEarlier();
    });
  }
}

// True when received() must leave this message to the history.
function holdForHistory(bytes) {
  const tag = tagOf(bytes);
  if (past.held === null || (tag !== TAG_TEXT && tag !== TAG_PRIVATE))
    return false;
  past.held.push(bytes);
  return true;
}

// Once ws is open: the last page of the history, then what was held.
async function loadHistory(ws) {
  let texts = null;
  try {
    texts = await fetchHistory(null);
  } catch {
    // No history: the live texts alone.
  }
  if (socket !== ws)
    return;
  const held = past.held || [];
  past.held = null;
  let skip = 0;
  if (texts) {
    // The history holds what this page showed before a reconnect, too.
    el.log.replaceChildren(...texts.map(storedLine));
    past.oldest = texts.length ? texts[0].id : null;
    past.exhausted = texts.length < HISTORY_PAGE;
    skip = seamOverlap(texts.map((t) => t.bytes), held);
  }
  for (const bytes of held.slice(skip))
    appendLine(decode(bytes.subarray(2)), tagOf(bytes) === TAG_PRIVATE);
  el.log.scrollTop = el.log.scrollHeight;
}

async function loadEarlier() {
  if (past.loading || past.exhausted || past.oldest === null)
    return;
  past.loading = true;
  try {
    const texts = await fetchHistory(past.oldest);
    if (texts) {
      const log = el.log;
      const height = log.scrollHeight;
      log.prepend(...texts.map(storedLine));
      // The lines in view stay where they were.
      log.scrollTop += log.scrollHeight - height;
      if (texts.length)
        past.oldest = texts[0].id;
      past.exhausted = texts.length < HISTORY_PAGE;
    }
  } catch {
    // Tried again at the next scroll.
  } finally {
    past.loading = false;
  }
}
