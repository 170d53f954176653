// The headless program's loopback server: the token, the WebSocket's checks and
// local images, driven with plain requests and with Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createHmac } from 'node:crypto';
import http from 'node:http';
import path from 'node:path';
import { handshake as handshakeAt } from './support/handshake.mjs';
import { localImageUrl, png } from './support/png.mjs';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = builtProgram('src', 'brightquay');



// The address the program gives its page for a file: signed with the token.
const signed = (file) => `${localImageUrl(file)}?sig=${createHmac('sha256', token).update(file).digest('base64url')}`;

// A handshake with this run's token in its address unless the test names another.
const handshake = (port, headers, target = `/ws?token=${token}`) => handshakeAt(port, target, headers);

// Resolves with the status and headers of a plain GET (no redirects, no cookies).
function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { headers }, (response) => {
      response.resume();
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers }));
    });
    request.on('error', reject);
  });
}


let home, program, pageUrl, origin, port, token, browser;

before(async () => {
  home = makeHome('bq-host-', ['config', 'data']);
  writeFileSync(path.join(home, 'shot.png'), png(3, 2));
  writeFileSync(path.join(home, 'notes.png'), 'not an image at all');
  mkdirSync(path.join(home, 'folder.png'));
  let first;
  ({ program, address: first } = await startProgram(binary, ['--headless'], { env: homeEnv(home), name: 'brightquay' }));
  const address = new URL(first);
  assert.equal(address.hostname, '127.0.0.1');
  token = address.searchParams.get('token');
  assert.match(token, /^[A-Za-z0-9_-]{43}$/, '32 random bytes in base64url');
  pageUrl = first;
  origin = address.origin;
  port = Number(address.port);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await stopProgram(program);
  rmSync(home, { recursive: true, force: true });
});

// Cookies of 127.0.0.1 reach every local server, whatever its port: the token
// counts only in the address, and an image only with its signature.
test('every request without the token or a signature is refused with 403', async () => {
  const image = localImageUrl(path.join(home, 'shot.png'));
  for (const [target, headers] of [
    ['/', {}],
    ['/?token=wrong', {}],
    [`/?token=${token}x`, {}],
    ['/', { Cookie: 'bq_token=wrong' }],
    ['/', { Cookie: `bq_token=${token}` }],
    [image, {}],
    [image, { Cookie: `bq_token=${token}` }],
    [`${image}?token=${token}`, {}],
    ['/ws', {}],
    ['/anything', {}],
  ]) {
    const { status } = await get(origin + target, headers);
    assert.equal(status, 403, target);
  }
  const page = await get(pageUrl);
  assert.equal(page.status, 200);
  assert.equal(page.headers['set-cookie'], undefined, 'no cookie to hand to other servers');
  assert.equal((await get(origin + signed(path.join(home, 'shot.png')))).status, 200);
});

test('the WebSocket opens only for this page: token, Host and Origin', async () => {
  const own = { Host: `127.0.0.1:${port}`, Origin: origin };
  assert.equal(await handshake(port, own), 'upgraded');
  assert.equal(
    await handshake(port, { ...own, Host: `localhost:${port}`, Origin: `http://localhost:${port}` }),
    'upgraded',
  );
  for (const [what, headers] of [
    ['foreign origin', { ...own, Origin: 'http://evil.example' }],
    ['other port', { ...own, Origin: `http://127.0.0.1:${port + 1}` }],
    ['https origin', { ...own, Origin: `https://127.0.0.1:${port}` }],
    ['no origin', { Host: own.Host }],
    ['rebound host name', { ...own, Host: `evil.example:${port}` }],
  ]) {
    assert.equal(await handshake(port, headers), 403, what);
  }
  for (const [what, target] of [
    ['no token', '/ws'],
    ['wrong token', '/ws?token=nope'],
    ['the token in a cookie only', '/ws'],
  ]) {
    assert.equal(await handshake(port, { ...own, Cookie: `bq_token=${token}` }, target), 403, what);
  }
});

test('the page shows a local PNG and refuses everything else', async () => {
  const page = await browser.newPage();
  try {
    const response = await page.goto(pageUrl);
    assert.equal(response.status(), 200);
    const width = await page.evaluate(async (src) => {
      const img = document.createElement('img');
      img.src = src;
      document.body.append(img);
      await img.decode();
      return img.naturalWidth;
    }, signed(path.join(home, 'shot.png')));
    assert.equal(width, 3);

    const answers = await page.evaluate(async (targets) => {
      const out = [];
      for (const target of targets) {
        const r = await fetch(target);
        out.push({
          target,
          status: r.status,
          length: (await r.arrayBuffer()).byteLength,
          cors: r.headers.get('access-control-allow-origin'),
          type: r.headers.get('content-type'),
        });
      }
      return out;
    }, [
      signed(path.join(home, 'shot.png')).replace('?', '?v=2&'),
      signed(path.join(home, 'missing.png')),
      signed(path.join(home, 'folder.png')),
      signed(path.join(home, 'notes.png')),
      localImageUrl(path.join(home, 'shot.png')) + '%FF',
      '/localimg' + localImageUrl(path.join(home, 'shot.png')).slice(10),
      '/localimg/',
    ]);
    const [served, ...refused] = answers;
    assert.equal(served.status, 200);
    assert.equal(served.type, 'image/png');
    assert.equal(served.cors, null, 'no wildcard CORS header');
    for (const [i, answer] of refused.entries()) {
      // Signed but not an image file: 404; no file path to sign: 403.
      assert.equal(answer.status, i < 3 ? 404 : 403, answer.target);
      if (i < 3) assert.equal(answer.length, 0, answer.target);
    }
  } finally {
    await page.close();
  }
});

test('the page head carries the viewport and the style sheet', async () => {
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  try {
    await page.goto(pageUrl);
    // The root's tree arrives over the WebSocket, opened with the address's token.
    await page.waitForFunction(() => document.body.querySelector(':scope > :not(script)'), null, {
      timeout: 30000,
    });
    const look = () =>
      page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          meta: document.querySelector('head meta[name="viewport"]')?.content,
          body: style('body').backgroundColor,
          text: style('body').color,
          themeTop: style('.btn-theme').top,
          wsColumns: style('.ws').gridTemplateColumns.split(' ').length,
          dialogAboveScrim: Number(style('.settings-popup').zIndex) > Number(style('.settings-backdrop').zIndex),
          logError: style('.log-line.log-error').color,
        };
      });
    await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        'beforeend',
        '<button class="btn-theme"></button><div class="ws"><aside class="ws-side"></aside><main class="ws-main"></main></div>' +
          '<div class="settings-backdrop"></div><div class="settings-popup"></div>' +
          '<p class="log-line log-error">error</p>',
      );
    });
    const dark = await look();
    assert.equal(dark.meta, 'width=device-width, initial-scale=1.0, viewport-fit=cover');
    assert.equal(dark.body, 'rgb(11, 14, 22)');
    assert.equal(dark.text, 'rgb(231, 236, 247)');
    assert.equal(dark.themeTop, '12px');
    assert.equal(dark.wsColumns, 2);
    assert.ok(dark.dialogAboveScrim);
    assert.equal(dark.logError, 'rgb(255, 123, 123)');

    await page.evaluate(() => {
      document.body.classList.add('light');
      document.body.insertAdjacentHTML('afterbegin', '<div class="update-banner">New</div>');
    });
    const light = await look();
    assert.equal(light.body, 'rgb(246, 248, 252)');
    assert.equal(light.text, 'rgb(23, 32, 50)');
    assert.equal(light.themeTop, '56px', 'a top banner moves the theme button down');
    assert.equal(light.logError, 'rgb(195, 58, 58)');

    await page.setViewportSize({ width: 760, height: 860 });
    assert.equal((await look()).wsColumns, 1, 'one column at 760px');
    await page.setViewportSize({ width: 761, height: 860 });
    assert.equal((await look()).wsColumns, 2);
  } finally {
    await page.close();
  }
});

test('SIGTERM ends the program cleanly', async () => {
  program.kill('SIGTERM');
  const [code, signal] = await once(program, 'exit');
  assert.equal(signal, null);
  assert.equal(code, 0);
});
