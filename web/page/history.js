'use strict';

// What was said before the page opened. The page asks for it when it opens
// its WebSocket (/chat?history=N), and the server's first message there is
// the last N stored texts ("#H"), read just before the socket was listed:
// everything relayed later comes after it, so nothing is lost or shown twice
// at the seam and nothing needs comparing. Earlier pages come from
// GET /history as the log is scrolled to its top.
const HISTORY_PAGE = 100;
const TAG_HISTORY = '#H';
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 8000;

const past = {
  // The id below which earlier texts are asked for; null when none are left
  // on the server.
  oldest: null,
  loading: false,
  watching: false,
  // After a failed load: the wait before asking again, while the top of
  // the log is still in view (a person already there cannot scroll further
  // up to ask).
  retryMs: RETRY_FIRST_MS,
  retryTimer: null,
  // Counts the histories shown: an earlier page asked for before a
  // reconnect belongs to a log that is gone.
  shown: 0,
};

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
  const answer = await fetch(`/history?limit=${HISTORY_PAGE}&before=${before}`,
    { cache: 'no-store', signal: AbortSignal.timeout(5000) });
  if (!answer.ok)
    return null;
  return (await answer.json()).map(storedText);
}

// The WebSocket's address, asking for the history.
function chatPath() {
  return `/chat?history=${HISTORY_PAGE}`;
}

function watchScrolling() {
  if (past.watching)
    return;
  past.watching = true;
  el.log.addEventListener('scroll', () => {
    if (atTop())
      loadEarlier();
  });
}

function atTop() {
  return el.log.scrollTop < 32;
}

// Shows the history when bytes are its message, and says whether they were.
function isHistory(bytes) {
  if (tagOf(bytes) !== TAG_HISTORY)
    return false;
  let answer = { more: false, before: 0, texts: [] };
  try {
    answer = JSON.parse(decode(bytes.subarray(2)));
  } catch {
    // Shown as no history: the live texts still come.
  }
  const texts = answer.texts.map(storedText);
  // The history holds what this page showed before a reconnect, too.
  el.log.replaceChildren(...texts.map(storedLine));
  past.shown += 1;
  past.oldest = answer.more ? answer.before : null;
  clearTimeout(past.retryTimer);
  past.retryMs = RETRY_FIRST_MS;
  el.log.scrollTop = el.log.scrollHeight;
  watchScrolling();
  return true;
}

async function loadEarlier() {
  if (past.loading || past.oldest === null)
    return;
  past.loading = true;
  clearTimeout(past.retryTimer);
  const shown = past.shown;
  let texts = null;
  try {
    texts = await fetchHistory(past.oldest);
  } catch {
    // Not answered in time, or the server is away: asked again below.
  }
  past.loading = false;
  if (shown !== past.shown)
    return;
  if (!texts) {
    // The server could not read it now (its Redis away, say).
    past.retryTimer = setTimeout(() => {
      if (atTop())
        loadEarlier();
    }, past.retryMs);
    past.retryMs = Math.min(past.retryMs * 2, RETRY_MAX_MS);
    return;
  }
  past.retryMs = RETRY_FIRST_MS;
  const log = el.log;
  const height = log.scrollHeight;
  log.prepend(...texts.map(storedLine));
  // The lines in view stay where they were.
  log.scrollTop += log.scrollHeight - height;
  past.oldest = texts.length < HISTORY_PAGE ? null : texts[0].id;
}
