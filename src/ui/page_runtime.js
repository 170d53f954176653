// The page's own script: it applies the program's changes to the document,
// sends events back, runs evaluated scripts and hands external links to the
// program. The wire format is described at the top of render.cpp.
(() => {
  'use strict';
  const SVG = 'http://www.w3.org/2000/svg';
  const nodes = new Map();
  let socket = null;
  let seq = 0;
  let ack = 0;
  // For tests and the benchmark: how many change messages have been applied.
  const stats = (window.__bq = { patches: 0, resets: 0 });

  function send(message) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    message.seq = ++seq;
    socket.send(JSON.stringify(message));
  }

  function valueOf(el) {
    if (el.type === 'checkbox') return String(el.checked);
    return el.value === undefined ? '' : String(el.value);
  }

  function onEvent(e) {
    const el = e.currentTarget;
    if (!el.__bqEvents || !el.__bqEvents.has(e.type)) return;
    const message = { id: el.__bq, event: e.type };
    if (e.type === 'input' || e.type === 'change') {
      message.value = valueOf(el);
      message.checked = !!el.checked;
    }
    if (e.type === 'keydown') {
      message.key = e.key;
      const stop = el.getAttribute && el.getAttribute('data-bq-stop-keys');
      if (stop && stop.split(' ').includes(e.key)) e.stopPropagation();
    }
    if (e.type === 'click' && el.getAttribute && el.getAttribute('data-bq-stop-click')) e.stopPropagation();
    if (e.type === 'click' || e.type === 'keydown') {
      message.ctrl = e.ctrlKey; message.shift = e.shiftKey;
      message.alt = e.altKey; message.meta = e.metaKey;
    }
    send(message);
  }

  function listen(el, events) {
    el.__bqEvents = new Set(events);
    el.__bqOn = el.__bqOn || new Set();
    for (const type of events) {
      if (el.__bqOn.has(type)) continue;
      el.__bqOn.add(type);
      el.addEventListener(type, onEvent);
    }
  }

  function inSvg(parent) {
    return parent.namespaceURI === SVG && parent.localName !== 'foreignObject';
  }

  function build(n, svg) {
    if (n.t !== undefined) {
      const text = document.createTextNode(n.t);
      text.__bq = n.id;
      nodes.set(n.id, text);
      return text;
    }
    const isSvg = svg || n.tag === 'svg';
    const el = isSvg ? document.createElementNS(SVG, n.tag) : document.createElement(n.tag);
    el.__bq = n.id;
    nodes.set(n.id, el);
    if (n.a) for (const name in n.a) el.setAttribute(name, n.a[name]);
    if (n.c) el.setAttribute('class', n.c);
    if (n.ev) listen(el, n.ev);
    if (n.ch) for (const child of n.ch) el.appendChild(build(child, isSvg && n.tag !== 'foreignObject'));
    if (n.v !== undefined) el.value = n.v;
    if (n.k !== undefined) el.checked = n.k;
    return el;
  }

  function forget(node) {
    if (node.__bq !== undefined) nodes.delete(node.__bq);
    for (const child of node.childNodes) forget(child);
  }

  function parentOf(id) { return id === 0 ? document.body : nodes.get(id); }
  function beforeOf(id) { return id === 0 ? null : nodes.get(id) || null; }

  // The program re-renders an input while the user types in it: its text and
  // caret stay unless the program really changed the text, and a value older
  // than events still in flight is ignored (their own render follows).
  function setValue(el, value) {
    if (el === document.activeElement) {
      if (seq > ack) return;
      if (el.value === value) return;
      const start = el.selectionStart, end = el.selectionEnd;
      el.value = value;
      try {
        if (start !== null) el.setSelectionRange(Math.min(start, value.length), Math.min(end, value.length));
      } catch (_) {}
      return;
    }
    if (el.value !== value) el.value = value;
  }

  function applyEdit(edit) {
    const [op, id] = edit;
    switch (op) {
      case 'create': {
        const parent = parentOf(id);
        if (parent) parent.insertBefore(build(edit[3], inSvg(parent)), beforeOf(edit[2]));
        break;
      }
      case 'move': {
        const node = nodes.get(id), parent = parentOf(edit[2]);
        if (node && parent) parent.insertBefore(node, beforeOf(edit[3]));
        break;
      }
      case 'remove': {
        const node = nodes.get(id);
        if (node) { node.remove(); forget(node); }
        break;
      }
      default: {
        const el = nodes.get(id);
        if (!el) break;
        if (op === 'attr') edit[3] === null ? el.removeAttribute(edit[2]) : el.setAttribute(edit[2], edit[3]);
        else if (op === 'class') el.setAttribute('class', edit[2]);
        else if (op === 'text') el.data = edit[2];
        else if (op === 'value') setValue(el, edit[2]);
        else if (op === 'checked') el.checked = edit[2];
        else if (op === 'events') listen(el, edit[2]);
      }
    }
  }

  function apply(message) {
    if (message.eval !== undefined) {
      try { (0, eval)(message.eval); } catch (e) { console.error(e); }
      return;
    }
    if (message.ack !== undefined) ack = message.ack;
    const active = document.activeElement;
    const start = active && active.selectionStart, end = active && active.selectionEnd;
    if (message.reset) {
      for (const node of [...document.body.childNodes]) if (node.__bq !== undefined) node.remove();
      nodes.clear();
      seq = 0;
      for (const n of message.reset) document.body.appendChild(build(n, false));
      stats.resets++;
    }
    if (message.edits) {
      for (const edit of message.edits) applyEdit(edit);
      stats.patches++;
    }
    // Moving an element takes the focus away from it; give it back.
    if (active && active !== document.body && active.isConnected && document.activeElement !== active) {
      active.focus();
      try { if (start !== null && start !== undefined) active.setSelectionRange(start, end); } catch (_) {}
    }
  }

  function externalLink(a) {
    const href = a.getAttribute('href') || '';
    return a.getAttribute('target') === '_blank' || (href !== '' && !href.startsWith('#'));
  }

  function onLinkClick(e) {
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a || !externalLink(a)) return;
    e.preventDefault();
    send({ link: a.getAttribute('href') });
  }

  // Runs a script that may return a promise and reports how it ended to the
  // program, through the reply element of the page (ui/script_reply.hpp).
  window.__bqAwait = (n, run) => {
    const reply = error => {
      const sink = document.querySelector('[data-bq-reply]');
      if (!sink) return;
      sink.value = JSON.stringify({ n, error });
      sink.dispatchEvent(new Event('change'));
    };
    Promise.resolve().then(run).then(() => reply(null), e => reply(String((e && e.message) || e)));
  };

  document.addEventListener('click', onLinkClick, true);
  document.addEventListener('auxclick', e => {
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (a && externalLink(a)) e.preventDefault();
  }, true);
  document.addEventListener('submit', e => e.preventDefault(), true);
  document.addEventListener('contextmenu', e => e.preventDefault());

  // The server answers only whoever presents the token of the page's own
  // address; a cookie would reach every server on 127.0.0.1, whatever its port.
  const token = new URLSearchParams(location.search).get('token') || '';
  const TAKEN_OVER = 4000;

  // A newer page of the same program took over: this one says so, takes no
  // more input and stops reconnecting, or the two would take turns for ever.
  function takenOver() {
    for (const node of document.body.children) {
      if (node.matches('[data-bq-takeover]')) node.hidden = false;
      else if (node.localName !== 'script') node.inert = true;
    }
    document.body.classList.add('taken-over');
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(scheme + '//' + location.host + '/ws?token=' + encodeURIComponent(token));
    socket.onmessage = e => {
      let message;
      try { message = JSON.parse(e.data); } catch (_) { return; }
      apply(message);
    };
    socket.onclose = e => {
      socket = null;
      if (e.code === TAKEN_OVER) takenOver();
      else setTimeout(connect, 500);
    };
  }
  connect();
})();
