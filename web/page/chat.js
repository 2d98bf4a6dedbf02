'use strict';

// The chat protocol: every message opens with a two-byte tag. One WebSocket
// message carries exactly one protocol message, as binary data.
const TAG_NAME = '#N';
const TAG_USERS = '#U';
const TAG_TEXT = '#M';
const TAG_PRIVATE = '#P';
const NAME_KEY = 'parlan.name';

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

const el = {
  state: document.getElementById('state'),
  log: document.getElementById('log'),
  users: document.getElementById('users'),
  usersTitle: document.getElementById('users-title'),
  name: document.getElementById('name'),
  nameLabel: document.getElementById('name-label'),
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

let name = localStorage.getItem(NAME_KEY) || '';
let socket = null;
let retryDelay = 1;
let retryTimer = null;
let countdownTimer = null;

function showState(kind, caption) {
  el.state.className = 'state ' + kind;
  el.state.textContent = caption;
  const online = kind === 'online';
  el.message.disabled = !online;
  el.sendButton.disabled = !online;
}

function appendLine(body, isPrivate) {
  const log = el.log;
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const line = document.createElement('div');
  line.className = isPrivate ? 'line private' : 'line';
  const time = document.createElement('time');
  const now = new Date();
  time.dateTime = now.toISOString();
  time.textContent = now.toLocaleTimeString(document.documentElement.lang);
  const span = document.createElement('span');
  span.className = 'text';
  span.textContent = body;
  line.append(time, span);
  log.append(line);
  if (atBottom)
    log.scrollTop = log.scrollHeight;
}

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

function showUsers(bytes) {
  el.users.replaceChildren(...splitNames(bytes).map((n) => {
    const item = document.createElement('li');
    item.textContent = n;
    return item;
  }));
}

function send(bytes) {
  if (socket && socket.readyState === WebSocket.OPEN)
    socket.send(bytes);
}

function received(event) {
  const bytes = new Uint8Array(event.data);
  if (holdForHistory(bytes))
    return;
  switch (tagOf(bytes)) {
    case TAG_NAME:
      send(message(TAG_NAME, name));
      break;
    case TAG_USERS:
      showUsers(bytes.subarray(2));
      break;
    case TAG_TEXT:
      appendLine(decode(bytes.subarray(2)), false);
      break;
    case TAG_PRIVATE:
      appendLine(decode(bytes.subarray(2)), true);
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
  const ws = new WebSocket(`${scheme}//${location.host}/chat`);
  ws.binaryType = 'arraybuffer';
  socket = ws;
  startHistory();
  ws.onopen = () => {
    retryDelay = 1;
    showState('online', text.online);
    loadHistory(ws);
  };
  ws.onmessage = received;
  ws.onclose = () => {
    if (socket !== ws)
      return;
    socket = null;
    el.users.replaceChildren();
    scheduleReconnect();
  };
}

el.sendForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const line = el.message.value;
  if (!line || !socket || socket.readyState !== WebSocket.OPEN)
    return;
  // The speaker's name goes first so that everybody sees who spoke.
  send(message(TAG_TEXT, `${name}: ${line}`));
  el.message.value = '';
});

el.renameForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const wanted = el.name.value.trim();
  if (!wanted || wanted === name)
    return;
  name = wanted;
  localStorage.setItem(NAME_KEY, name);
  el.name.classList.remove('wanted');
  if (socket) {
    // An answer sent unasked tells the server the new name at once.
    send(message(TAG_NAME, name));
  } else {
    connect();
  }
  el.message.focus();
});

el.name.value = name;
connect();
