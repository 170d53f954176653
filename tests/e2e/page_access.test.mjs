// Who may use the page: only the page the program opened. Another local server
// that the browser hands its cookies gets nothing, two programs open in one
// browser both keep working, a newer tab takes over from an older one without
// losing what is typed, images show the file as it is now, and local peers
// holding connections cannot keep the page from loading.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { once } from 'node:events';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { cpuSeconds, median, pageLoadSeconds, startFlood, withDescriptorLimit } from './support/flood.mjs';
import { handshake } from './support/handshake.mjs';
import { localImageUrl, png } from './support/png.mjs';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));

let home, browser;
const programs = [];

before(async () => {
  home = makeHome('bq-access-', ['config/brightquay', 'data']);
  writeFileSync(path.join(home, 'shot.png'), png(3, 2));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const program of programs) await stopProgram(program);
  rmSync(home, { recursive: true, force: true });
});

async function start(options = {}) {
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  const { program, address } = await startProgram(options.binary ?? binary, options.args ?? ['--headless'], {
    env,
    cwd: home,
    name: 'brightquay',
    holdKeyLock: options.holdKeyLock ?? false,
  });
  programs.push(program);
  const url = new URL(address);
  return { program, address, token: url.searchParams.get('token'), port: Number(url.port), origin: url.origin };
}

const rendered = (page) => page.waitForFunction(() => window.__bq && window.__bq.resets > 0, null, { timeout: 30000 });

async function eventually(check, what, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > until) throw new Error(`${what}: ${error.message}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

// What the program itself would put into an image element for `file`.
const signedImageUrl = (file, token) =>
  `${localImageUrl(file)}?sig=${createHmac('sha256', token).update(file).digest('base64url')}`;

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http
      .get(url, { headers }, (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode));
      })
      .on('error', reject);
  });
}


// Loads an image in the page and gives its width, or 0 when it did not load.
const imageWidth = (page, src) =>
  page.evaluate(async (source) => {
    const img = new Image();
    img.src = source;
    try {
      await img.decode();
      return img.naturalWidth;
    } catch {
      return 0;
    }
  }, src);

test('a server on another port that gets the page cookies can open neither the socket nor an image', async () => {
  const own = await start();
  const context = await browser.newContext();
  const other = http.createServer((request, response) => {
    other.cookies = request.headers.cookie ?? '';
    response.setHeader('Content-Type', 'text/html');
    response.end('<!DOCTYPE html><p>Another local page</p>');
  });
  other.listen(0, '127.0.0.1');
  await once(other, 'listening');
  try {
    const page = await context.newPage();
    await page.goto(own.address);
    await rendered(page);
    const visit = await context.newPage();
    await visit.goto(`http://127.0.0.1:${other.address().port}/`);
    assert.notEqual(other.cookies, undefined, 'the other server was asked');

    // Whatever the browser gave it, replayed with the program's own Host and Origin.
    const forged = { Cookie: other.cookies, Host: `127.0.0.1:${own.port}`, Origin: own.origin };
    assert.equal(await handshake(own.port, '/ws', forged), 403, 'the socket');
    const shot = path.join(home, 'shot.png');
    for (const target of [localImageUrl(shot), `${localImageUrl(shot)}?v=1`, `${localImageUrl(shot)}?sig=made-up`])
      assert.equal(await get(own.origin + target, { Cookie: other.cookies }), 403, target);
    // From its page in the browser, too.
    const opened = await visit.evaluate(
      (url) =>
        new Promise((resolve) => {
          const socket = new WebSocket(url);
          socket.onopen = () => resolve(true);
          socket.onerror = () => resolve(false);
        }),
      `ws://127.0.0.1:${own.port}/ws`,
    );
    assert.equal(opened, false);
    // The page itself still works.
    assert.equal(await imageWidth(page, signedImageUrl(shot, own.token)), 3);
  } finally {
    other.close();
    await context.close();
    await stopProgram(own.program);
  }
});

test('two programs open in one browser both keep working', async () => {
  const first = await start();
  const second = await start();
  const context = await browser.newContext();
  try {
    const pages = [];
    for (const program of [first, second]) {
      const page = await context.newPage();
      await page.goto(program.address);
      await rendered(page);
      pages.push(page);
    }
    const shot = path.join(home, 'shot.png');
    for (const [i, program] of [first, second].entries()) {
      const page = pages[i];
      assert.equal(await imageWidth(page, signedImageUrl(shot, program.token)), 3, `images of program ${i + 1}`);
      const before = await page.evaluate(() => document.body.className);
      await page.locator('.btn-theme').click();
      await eventually(
        async () => assert.notEqual(await page.evaluate(() => document.body.className), before),
        `program ${i + 1} answers a click`,
      );
    }
    // A reload of the first changes nothing for the second.
    await pages[0].reload();
    await rendered(pages[0]);
    assert.equal(await imageWidth(pages[1], signedImageUrl(shot, second.token)), 3);
    assert.equal(await imageWidth(pages[0], signedImageUrl(shot, first.token)), 3);
  } finally {
    await context.close();
    await stopProgram(first.program);
    await stopProgram(second.program);
  }
});

// A program with one project open at its App step, whose icon is `icon`.
async function startWithProject(name, context) {
  const project = path.join(home, 'projects', name);
  const icon = path.join(home, `${name}.png`);
  writeFileSync(icon, png(3, 2));
  mkdirSync(project, { recursive: true });
  writeFileSync(path.join(project, 'brightquay.json'), JSON.stringify({ logo_path: icon }));
  writeFileSync(
    path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }),
  );
  const program = await start({ holdKeyLock: true });
  const page = await context.newPage();
  await page.goto(program.address);
  await page.locator('.picker-recent-item').first().click();
  await page.locator('.logo-thumb').waitFor();
  return { program, page, project, icon };
}

test('a newer tab takes over: nothing typed there is lost, the older one says so and stays away', async () => {
  const context = await browser.newContext({ viewport: { width: 1020, height: 860 } });
  const { program, page: older, project } = await startWithProject('harbour', context);
  try {
    const newer = await context.newPage();
    await newer.goto(program.address);
    await rendered(newer);

    // Typing for longer than a reconnect takes: nothing is lost, nothing reset.
    const field = newer.locator('input[placeholder="Tovik"]');
    await field.click();
    await newer.keyboard.type('Harbour lights', { delay: 100 });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(await field.inputValue(), 'Harbour lights');
    assert.equal(await newer.evaluate(() => window.__bq.resets), 1, 'the newer tab kept its connection');
    assert.equal(await older.evaluate(() => window.__bq.resets), 1, 'the older tab stayed away');
    await eventually(
      () => assert.equal(JSON.parse(readFileSync(path.join(project, 'brightquay.json'), 'utf8')).app_name, 'Harbour lights'),
      'the name saved',
    );

    const banner = older.locator('.takeover-banner');
    assert.ok(await banner.isVisible());
    assert.equal(
      (await banner.textContent()).trim(),
      'Brightquay is open in another tab or window. Reload this page to use it here.',
    );
    assert.equal(await newer.locator('.takeover-banner').isVisible(), false);
    // Its controls no longer take input.
    assert.ok(await older.locator('input[placeholder="Tovik"]').evaluate((el) => el.closest('[inert]') !== null));

    // Reloaded, the older tab is the newest and takes the program back.
    await older.reload();
    await rendered(older);
    await newer.locator('.takeover-banner').waitFor({ state: 'visible' });
    assert.equal(await older.locator('.takeover-banner').isVisible(), false);
  } finally {
    await context.close();
    await stopProgram(program.program);
  }
});

test('the icon preview shows the file as it is now once it is rewritten', async () => {
  const context = await browser.newContext({ viewport: { width: 1020, height: 860 } });
  const { program, page, icon } = await startWithProject('lights', context);
  try {
    const thumb = page.locator('.logo-thumb');
    await eventually(async () => assert.equal(await thumb.evaluate((img) => img.naturalWidth), 3), 'first icon');
    writeFileSync(icon, png(5, 4));  // same name, as a re-run writes it
    const field = page.locator('input[placeholder="Tovik"]');
    await field.click();
    await page.keyboard.type('Lights');  // the page renders again
    await eventually(async () => assert.equal(await thumb.evaluate((img) => img.naturalWidth), 5), 'new icon');
  } finally {
    await context.close();
    await stopProgram(program.program);
  }
});

// The page's loads, each in a fresh tab beside a flood started just before it.
async function loadsBeside(program, kind, count, rounds = 3) {
  const times = [];
  let cpu = 0;
  let wall = 0;
  for (let i = 0; i < rounds; i++) {
    const flood = await startFlood(kind, program.port, count);
    const cpuBefore = cpuSeconds(program.program.pid);
    const start = performance.now();
    try {
      times.push(await pageLoadSeconds(browser, program.address, 10000));
      await new Promise((resolve) => setTimeout(resolve, 1000));  // the flood goes on
    } finally {
      cpu += cpuSeconds(program.program.pid) - cpuBefore;
      wall += (performance.now() - start) / 1000;
      await flood.stop();
    }
  }
  return { times, busy: cpu / wall };
}

test('the page loads within a second beside 200 silent connections at 128 descriptors and a reconnecting peer', async () => {
  const program = await start({ binary: 'bash', args: withDescriptorLimit(binary, 128) });
  try {
    const idle = await loadsBeside(program, 'idle', 200);
    assert.ok(median(idle.times) < 1, `silent connections: ${idle.times.map((t) => t.toFixed(2)).join(', ')} s`);
    const peer = await loadsBeside(program, 'reconnect', 100);
    assert.ok(median(peer.times) < 1, `reconnecting peer: ${peer.times.map((t) => t.toFixed(2)).join(', ')} s`);
    assert.ok(peer.busy < 0.5, `${peer.busy.toFixed(2)} of a core for the program beside the peer`);
    // And the program is still there for the page.
    assert.ok((await pageLoadSeconds(browser, program.address, 10000)) < 1);
  } finally {
    await stopProgram(program.program);
  }
});
