'use strict';

// The chat protocol: every message opens with a two-byte tag. One WebSocket
// message carries exactly one protocol message, as binary data.
const TAG_NAME = '#N';
const TAG_USERS = '#U';
const TAG_TEXT = '#M';
const TAG_PRIVATE = '#P';
const TAGS = [TAG_NAME, TAG_USERS, TAG_TEXT, TAG_PRIVATE];
const NAME_KEY = 'parlan.name';
const ASKED_KEY = 'parlan.notifications-asked';

// The server lists at most this many bytes of a name.
const LONGEST_NAME = 256;
// A longer text may reach a chat client in several reads, and the server
// keeps only the first of them; the terminal client cuts at the same place.
const LONGEST_LINE = 4000;
const BLANK_REACH = 200;
// A user list that has not changed for this long is the whole list.
const QUIET_MS = 700;
const SENDER_COLOURS = 8;

const CAPTIONS = {
  ru: {
    name: 'Ваше имя',
    namePrompt: 'Как вас зовут?',
    message: 'Сообщение',
    send: 'Отправить',
    users: 'В чате',
    connecting: 'Подключение…',
    online: 'В сети',
    offline: (s) => `Нет связи, повтор через ${s} с`,
    noName: 'Введите имя, чтобы войти в чат',
    joined: (n) => `${n} — в чате`,
    left: (n) => `${n} — вышел(а) из чата`,
    split: (n) => `Строка длиннее ${LONGEST_LINE} байт ушла частями: ${n}`,
    mention: (n) => `${n} упоминает вас`,
    emptyName: '(без имени)',
    problems: {
      empty: 'Имя не может быть пустым',
      long: `Имя длиннее ${LONGEST_NAME} байт`,
      separator: 'В имени не может быть «;»: он разделяет имена в списке',
      tag: (t) => `В имени не может быть «${t}»: так начинаются сообщения`,
      control: 'В имени не может быть управляющих символов',
      encoding: 'Имя не записывается в UTF-8',
    },
  },
  en: {
    name: 'Your name',
    namePrompt: 'What is your name?',
    message: 'Message',
    send: 'Send',
    users: 'In the chat',
    connecting: 'Connecting…',
    online: 'Online',
    offline: (s) => `Disconnected, retrying in ${s} s`,
    noName: 'Enter a name to join the chat',
    joined: (n) => `${n} joined`,
    left: (n) => `${n} left`,
    split: (n) => `The line was longer than ${LONGEST_LINE} bytes; it went out as ${n} texts`,
    mention: (n) => `${n} mentioned you`,
    emptyName: '(empty name)',
    problems: {
      empty: 'The name is empty',
      long: `The name is longer than ${LONGEST_NAME} bytes`,
      separator: 'The name holds “;”, which separates names in the user list',
      tag: (t) => `The name holds “${t}”, which starts a message`,
      control: 'The name holds a control character',
      encoding: 'The name is not valid UTF-8',
    },
  },
};

const preferred = (navigator.languages && navigator.languages[0]) || navigator.language || 'ru';
const text = preferred.toLowerCase().startsWith('en') ? CAPTIONS.en : CAPTIONS.ru;
document.documentElement.lang = text === CAPTIONS.en ? 'en' : 'ru';

const encoder = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', { fatal: true });
const cp1251 = new TextDecoder('windows-1251');

// The same rule as the operator's window: UTF-8 when the bytes are valid
// UTF-8, otherwise the protocol's old code page.
function decode(bytes) {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return cp1251.decode(bytes);
  }
}

function tagOf(bytes) {
  return bytes.length >= 2 ? String.fromCharCode(bytes[0], bytes[1]) : '';
}

function message(tag, body) {
  const encoded = encoder.encode(body);
  const out = new Uint8Array(2 + encoded.length);
  out.set(encoder.encode(tag), 0);
  out.set(encoded, 2);
  return out;
}

// ---- Names ---------------------------------------------------------------

// What a terminal would act on, or what would make a line read otherwise:
// C0, DEL, C1, and the bidi controls.
function isUnsafeCodePoint(code) {
  return code < 0x20 || (code >= 0x7f && code <= 0x9f) ||
    (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
    code === 0x200e || code === 0x200f || code === 0x061c;
}

// Why `candidate` cannot be a user name, or '' when it can. The terminal
// client has the same rule: exactly the names that the server lists as they
// are, and nothing a terminal would act on.
function nameProblem(candidate) {
  const problems = text.problems;
  if (candidate === '')
    return problems.empty;
  if (/[\uD800-\uDFFF]/.test(candidate.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g, '')))
    return problems.encoding;
  if (encoder.encode(candidate).length > LONGEST_NAME)
    return problems.long;
  if (candidate.includes(';'))
    return problems.separator;
  const tag = TAGS.find((t) => candidate.includes(t));
  if (tag)
    return problems.tag(tag);
  for (const c of candidate) {
    if (isUnsafeCodePoint(c.codePointAt(0)))
      return problems.control;
  }
  return '';
}

// ---- Long lines ----------------------------------------------------------

// A typed line as pieces of at most LONGEST_LINE UTF-8 bytes that together
// are the line: each cut falls after the last blank within the last
// BLANK_REACH bytes of a piece, or else between two characters.
function splitLongLine(line) {
  const bytes = encoder.encode(line);
  const pieces = [];
  let start = 0;
  do {
    const end = pieceEnd(bytes, start);
    pieces.push(strictUtf8.decode(bytes.subarray(start, end)));
    start = end;
  } while (start < bytes.length);
  return pieces;
}

function pieceEnd(bytes, start) {
  const limit = start + LONGEST_LINE;
  if (bytes.length <= limit)
    return bytes.length;
  for (let i = limit - 1; i >= limit - BLANK_REACH; --i) {
    if (bytes[i] === 0x20)
      return i + 1;
  }
  let cut = limit;
  while ((bytes[cut] & 0xc0) === 0x80)
    --cut;
  return cut;
}

// ---- Mentions ------------------------------------------------------------

function lowerAscii(c) {
  return c >= 'A' && c <= 'Z' ? c.toLowerCase() : c;
}

function isWordChar(c) {
  return c !== undefined && /[0-9A-Za-z_]/.test(c);
}

// Whether `body` names `who` as a word of its own; ASCII letters match in
// either case. The terminal client rings its bell by the same rule.
function mentions(body, who) {
  if (!who)
    return false;
  for (let at = 0; at + who.length <= body.length; ++at) {
    let same = true;
    for (let i = 0; i < who.length && same; ++i)
      same = lowerAscii(body[at + i]) === lowerAscii(who[i]);
    if (same && !isWordChar(body[at - 1]) && !isWordChar(body[at + who.length]))
      return true;
  }
  return false;
}

// ---- The page ------------------------------------------------------------

const el = {
  state: document.getElementById('state'),
  log: document.getElementById('log'),
  users: document.getElementById('users'),
  usersTitle: document.getElementById('users-title'),
  name: document.getElementById('name'),
  nameLabel: document.getElementById('name-label'),
  nameProblem: document.getElementById('name-problem'),
  message: document.getElementById('message'),
  messageLabel: document.getElementById('message-label'),
  sendButton: document.getElementById('send-button'),
  sendForm: document.getElementById('send'),
  renameForm: document.getElementById('rename'),
};

el.nameLabel.textContent = text.name;
el.name.placeholder = text.namePrompt;
el.messageLabel.textContent = text.message;
el.message.placeholder = text.message;
el.sendButton.textContent = text.send;
el.usersTitle.textContent = text.users;

const storedName = localStorage.getItem(NAME_KEY) || '';
let name = nameProblem(storedName) ? '' : storedName;
let socket = null;
let retryDelay = 1;
let retryTimer = null;
let countdownTimer = null;
// Once a name is accepted the next keys are chat; the message box takes them
// as soon as it is usable.
let focusMessageWhenOnline = false;
const baseTitle = document.title;
let unread = 0;

function showState(kind, caption) {
  el.state.className = 'state ' + kind;
  el.state.textContent = caption;
  const online = kind === 'online';
  el.message.disabled = !online;
  el.sendButton.disabled = !online;
  if (online && focusMessageWhenOnline) {
    focusMessageWhenOnline = false;
    el.message.focus();
  }
}

function timeElement() {
  const time = document.createElement('time');
  const now = new Date();
  time.dateTime = now.toISOString();
  time.textContent = now.toLocaleTimeString(document.documentElement.lang);
  return time;
}

// Appends a line of the log, keeping the view at the bottom if it was there.
function appendLogLine(className, parts) {
  const log = el.log;
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const line = document.createElement('div');
  line.className = className;
  const span = document.createElement('span');
  span.className = 'text';
  span.append(...parts);
  line.append(timeElement(), span);
  log.append(line);
  if (atBottom)
    log.scrollTop = log.scrollHeight;
  return line;
}

function appendNotice(caption) {
  appendLogLine('line notice', [caption]);
}

// http and https addresses become links; everything stays text.
const LINK = /\bhttps?:\/\/[^\s<>"]+/gi;

function withLinks(body) {
  const parts = [];
  let from = 0;
  for (const match of body.matchAll(LINK)) {
    const address = match[0].replace(/[.,;:!?)\]'»]+$/, '');
    let url = null;
    try {
      url = new URL(address);
    } catch {
      continue;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:')
      continue;
    parts.push(body.slice(from, match.index));
    const link = document.createElement('a');
    link.href = url.href;
    link.rel = 'noopener noreferrer';
    link.target = '_blank';
    link.textContent = address;
    parts.push(link);
    from = match.index + address.length;
  }
  parts.push(body.slice(from));
  return parts.filter((part) => part !== '');
}

// A stable colour for each name, the same in every browser (FNV-1a).
function colourOf(who) {
  let hash = 0x811c9dc5;
  for (const byte of encoder.encode(who))
    hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash % SENDER_COLOURS;
}

function senderElement(who) {
  const sender = document.createElement('b');
  sender.className = `sender c${colourOf(who)}`;
  sender.textContent = who;
  return sender;
}

// The listed name a text starts with, followed by ": " (or by " " in a text
// of the second kind, an action).
function speakerOf(body, isPrivate) {
  const after = isPrivate ? ' ' : ': ';
  for (let at = body.indexOf(after); at > 0 && at <= 4 * LONGEST_NAME;
    at = body.indexOf(after, at + 1)) {
    const who = body.slice(0, at);
    if (who === name || roster.known.has(who))
      return who;
  }
  return '';
}

function appendText(body, isPrivate) {
  const who = speakerOf(body, isPrivate);
  const rest = body.slice(who.length);
  const own = who !== '' && who === name;
  const mentioned = !own && mentions(rest, name);
  const classes = ['line'];
  if (isPrivate)
    classes.push('private');
  if (own)
    classes.push('own');
  if (mentioned)
    classes.push('mention');
  const parts = who ? [senderElement(who), ...withLinks(rest)] : withLinks(body);
  appendLogLine(classes.join(' '), parts);
  countUnread();
  if (mentioned)
    notifyMention(who, body);
}

// ---- The tab's title and notifications -----------------------------------

function countUnread() {
  if (!document.hidden)
    return;
  unread += 1;
  document.title = `(${unread}) ${baseTitle}`;
}

function clearUnread() {
  if (document.hidden)
    return;
  unread = 0;
  document.title = baseTitle;
}

// Asked once, and only when the person does something on the page: a
// request without a gesture is refused or nags.
function askForNotifications() {
  if (!('Notification' in window) || localStorage.getItem(ASKED_KEY))
    return;
  localStorage.setItem(ASKED_KEY, '1');
  if (Notification.permission === 'default')
    Notification.requestPermission().catch(() => {});
}

function notifyMention(who, body) {
  if (!document.hidden || !('Notification' in window) || Notification.permission !== 'granted')
    return;
  const notice = new Notification(text.mention(who || baseTitle), { body, tag: 'parlan-mention' });
  notice.onclick = () => {
    window.focus();
    notice.close();
  };
}

// ---- Who is here ---------------------------------------------------------

// The server's list starts again from empty after every connect and
// disconnect and grows one answer at a time, so a name missing from a growing
// list has not left. A name new to us has joined as soon as a list shows it;
// a name has left only when a list that has stopped growing lacks it. The
// first settled list is the people who were here: no lines for them.
const roster = {
  latest: [],
  shown: null, // entries told, once the first list has settled
  known: new Set(), // every name this connection's lists have shown
  timer: null,
};

// Names end with ';' each, the last one too. Each name is decoded on its
// own: one client may send UTF-8 and another 1251.
function splitNames(bytes) {
  const names = [];
  let start = 0;
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] === 0x3b) {
      names.push(decode(bytes.subarray(start, i)));
      start = i + 1;
    }
  }
  return names;
}

// Each connection is listed once, so a name listed again is somebody else of
// that name: the second Alice is "Alice (2)".
function entriesOf(names) {
  const copies = new Map();
  return names.map((n) => {
    const copy = (copies.get(n) || 0) + 1;
    copies.set(n, copy);
    return copy === 1 ? n : `${n} (${copy})`;
  });
}

function shownName(entry) {
  return entry === '' ? text.emptyName : entry;
}

function showUsers(entries) {
  el.users.replaceChildren(...entries.map((entry) => {
    const item = document.createElement('li');
    item.textContent = shownName(entry);
    return item;
  }));
}

function listArrived(bytes) {
  const names = splitNames(bytes);
  names.forEach((n) => roster.known.add(n));
  roster.latest = entriesOf(names);
  showUsers(roster.latest);
  if (roster.shown) {
    for (const entry of roster.latest) {
      if (!roster.shown.has(entry)) {
        roster.shown.add(entry);
        appendNotice(text.joined(shownName(entry)));
      }
    }
  }
  clearTimeout(roster.timer);
  roster.timer = setTimeout(settleList, QUIET_MS);
}

function settleList() {
  const latest = new Set(roster.latest);
  if (roster.shown) {
    for (const entry of roster.shown) {
      if (!latest.has(entry))
        appendNotice(text.left(shownName(entry)));
    }
  }
  roster.shown = latest;
}

function forgetList() {
  clearTimeout(roster.timer);
  roster.latest = [];
  roster.shown = null;
  roster.known.clear();
  el.users.replaceChildren();
}

// ---- The connection ------------------------------------------------------

function send(bytes) {
  if (socket && socket.readyState === WebSocket.OPEN)
    socket.send(bytes);
}

function received(event) {
  const bytes = new Uint8Array(event.data);
  if (isHistory(bytes))
    return;
  switch (tagOf(bytes)) {
    case TAG_NAME:
      send(message(TAG_NAME, name));
      break;
    case TAG_USERS:
      listArrived(bytes.subarray(2));
      break;
    case TAG_TEXT:
      appendText(decode(bytes.subarray(2)), false);
      break;
    case TAG_PRIVATE:
      appendText(decode(bytes.subarray(2)), true);
      break;
  }
}

function scheduleReconnect() {
  const seconds = retryDelay;
  retryDelay = Math.min(retryDelay * 2, 30);
  let left = seconds;
  showState('offline', text.offline(left));
  countdownTimer = setInterval(() => {
    left = Math.max(left - 1, 0);
    showState('offline', text.offline(left));
  }, 1000);
  retryTimer = setTimeout(connect, seconds * 1000);
}

function connect() {
  clearTimeout(retryTimer);
  clearInterval(countdownTimer);
  if (!name) {
    showState('offline', text.noName);
    el.name.classList.add('wanted');
    el.name.focus();
    return;
  }
  showState('connecting', text.connecting);
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(`${scheme}//${location.host}${chatPath()}`);
  ws.binaryType = 'arraybuffer';
  socket = ws;
  ws.onopen = () => {
    retryDelay = 1;
    showState('online', text.online);
  };
  ws.onmessage = received;
  ws.onclose = () => {
    if (socket !== ws)
      return;
    socket = null;
    forgetList();
    scheduleReconnect();
  };
}

// ---- What the person does ------------------------------------------------

// The speaker's name goes first so that everybody sees who spoke; a long
// line goes as several texts, each so.
function sendLine(line) {
  const pieces = splitLongLine(line);
  for (const piece of pieces)
    send(message(TAG_TEXT, `${name}: ${piece}`));
  if (pieces.length > 1)
    appendNotice(text.split(pieces.length));
}

el.sendForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const line = el.message.value;
  if (!socket || socket.readyState !== WebSocket.OPEN)
    return;
  // Blank lines are nobody's text.
  if (line.trim() !== '')
    sendLine(line);
  el.message.value = '';
});

function showNameProblem(problem) {
  el.nameProblem.textContent = problem;
  el.name.setAttribute('aria-invalid', problem ? 'true' : 'false');
}

// Enter in the name box only ever sets the name.
el.renameForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const wanted = el.name.value.trim();
  const problem = nameProblem(wanted);
  showNameProblem(problem);
  if (problem) {
    el.name.focus();
    return;
  }
  el.name.value = wanted;
  if (wanted !== name) {
    name = wanted;
    localStorage.setItem(NAME_KEY, name);
    el.name.classList.remove('wanted');
    if (socket) {
      // An answer sent unasked tells the server the new name at once.
      send(message(TAG_NAME, name));
    } else {
      connect();
    }
  }
  if (el.message.disabled) {
    focusMessageWhenOnline = true;
  } else {
    el.message.focus();
  }
});

el.name.addEventListener('input', () => showNameProblem(''));
document.addEventListener('visibilitychange', clearUnread);
document.addEventListener('click', askForNotifications, { once: true });

el.name.value = name;
connect();
