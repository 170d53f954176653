// The start screen headless in Chromium, against a loopback stand-in for the
// maker's web host: consent and pings, the update offer, notices, the theme
// button and the recent projects. Three program starts share one home folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = process.env.BQ_SHELL_BINARY ?? builtProgram('src', 'brightquay');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The maker's endpoints; `answers` is changed between program starts.
const maker = { requests: [], answers: {} };
const makerServer = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  maker.requests.push({ path: url.pathname, query: url.searchParams, agent: request.headers['user-agent'] });
  const answer = maker.answers[url.pathname];
  if (!answer) {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found');
    return;
  }
  response.writeHead(answer.status ?? 200, { 'Content-Type': 'application/json' });
  response.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? {}));
});
let makerUrl;

let home, browser, dialogScript;
const projects = [];

function paths() {
  return {
    settings: path.join(home, 'config', 'brightquay', 'settings.json'),
    telemetry: path.join(home, 'data', 'veldtorn', 'telemetry', 'brightquay', 'telemetry.json'),
    events: path.join(home, 'data', 'veldtorn', 'telemetry', 'brightquay', 'events.jsonl'),
    dismissed: path.join(home, 'data', 'veldtorn', 'dismissed-notices.json'),
  };
}

async function start() {
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: makerUrl };
  for (const name of ['DISABLE_UPDATE_CHECK', 'DO_NOT_TRACK', 'VELDTORN_NO_TELEMETRY']) delete env[name];
  const { program, address } = await startProgram(binary, ['--headless', '--dialog-script', dialogScript], {
    env,
    holdKeyLock: true,
  });
  // The program's timers run from its start, a little before its address: waits
  // measured from here only err on the long side.
  const startedAt = Date.now();
  const page = await browser.newPage();
  await page.goto(address);
  return {
    page,
    startedAt,
    async stop() {
      await page.close();
      await stopProgram(program);
    },
  };
}

// Generous: a loaded CI machine can take seconds to render or write a file.
async function until(condition, ms = 15000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`not reached in ${ms} ms: ${condition}`);
    await sleep(50);
  }
}

// Polls an assertion until it holds, then fails with its last message.
async function eventually(check, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      await sleep(50);
    }
  }
}

const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

const pings = () => maker.requests.filter((r) => r.path === '/ping');

function decodePing(request) {
  const text = Buffer.from(request.query.get('b'), 'base64url').toString('utf8');
  return { text, object: JSON.parse(text) };
}

function assertSortedKeys(value, where) {
  if (Array.isArray(value)) return value.forEach((v, i) => assertSortedKeys(v, `${where}[${i}]`));
  if (value && typeof value === 'object') {
    const keys = Object.keys(value);
    assert.deepEqual(keys, [...keys].sort(), `keys of ${where}`);
    for (const key of keys) assertSortedKeys(value[key], `${where}.${key}`);
  }
}

async function recentRows(page) {
  return page.$$eval('.picker-recent-item', (rows) =>
    rows.map((row) => row.querySelector('.picker-recent-path').textContent),
  );
}

// The list renders after the page connects and again after each change.
const assertRecentRows = (page, expected) =>
  eventually(async () => assert.deepEqual(await recentRows(page), expected));

before(async () => {
  makerServer.listen(0, '127.0.0.1');
  await once(makerServer, 'listening');
  makerUrl = `http://127.0.0.1:${makerServer.address().port}`;
  home = makeHome('bq-shell-', ['config/brightquay', 'data', 'projects']);
  for (let i = 1; i <= 9; i++) {
    const dir = path.join(home, 'projects', `app${i}`);
    mkdirSync(dir);
    projects.push(dir);
  }
  // Eight recent projects, app1 the newest.
  writeFileSync(
    paths().settings,
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: projects.slice(0, 8) }),
  );
  dialogScript = path.join(home, 'dialogs.txt');
  writeFileSync(dialogScript, '');
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  makerServer.close();
  rmSync(home, { recursive: true, force: true });
});

test('first start: consent, pings, update offer, fallback notice, theme and recent projects', async () => {
  maker.requests = [];
  maker.answers = {
    '/downloads/brightquay/latest/latest.json': {
      body: {
        version: '0.1.26',
        tag: 'v0.1.26',
        platforms: { linux: { deb: { url: `${makerUrl}/dl/brightquay.deb` } } },
      },
    },
    '/downloads/notice.json': { body: { id: 'maker-1', text: 'News from {app}', url: 'https://maker.example/news' } },
    '/ping': { status: 204, body: '' },
  };
  const run = await start();
  const { page } = run;
  try {
    // The consent banner shows at once and marks the user as informed.
    const consent = page.locator('.consent-banner');
    await consent.waitFor();
    assert.match(await consent.textContent(), /Brightquay shares anonymous usage statistics\./);
    await until(() => existsSync(paths().telemetry) && readJson(paths().telemetry).informed);
    await consent.getByRole('button', { name: 'OK', exact: true }).click();
    await consent.waitFor({ state: 'detached' });
    await eventually(() => assert.equal(readJson(paths().telemetry).consent, true));

    // The theme button replaces the body's classes.
    const theme = page.locator('.btn-theme');
    const wasLight = await page.evaluate(() => document.body.classList.contains('light'));
    await theme.click();
    await page.waitForFunction((light) => document.body.className === (light ? '' : 'light'), wasLight);
    assert.equal(await theme.getAttribute('title'), wasLight ? 'Switch to light mode' : 'Switch to dark mode');
    await theme.click();
    await page.waitForFunction((light) => document.body.className === (light ? 'light' : ''), wasLight);

    // Recent projects: opening the third moves it to the front.
    await assertRecentRows(page, projects.slice(0, 8));
    await page.locator('.picker-recent-item').nth(2).click();
    await page.getByRole('button', { name: /Back to projects/ }).click();
    const reordered = [projects[2], projects[0], projects[1], ...projects.slice(3, 8)];
    await assertRecentRows(page, reordered);

    // A ninth folder through the dialog drops the oldest.
    appendFileSync(dialogScript, `${projects[8]}\n`);
    await page.getByRole('button', { name: /Open Existing/ }).click();
    await page.getByRole('button', { name: /Back to projects/ }).click();
    const nine = [projects[8], ...reordered.slice(0, 7)];
    await assertRecentRows(page, nine);
    await eventually(() => assert.deepEqual(readJson(paths().settings).recent_projects, nine));

    // The update offer, after 3 s.
    const update = page.locator('.update-banner:not(.notice-banner)');
    await update.waitFor({ timeout: 30000 });
    assert.equal(
      (await update.locator('.update-banner-text').textContent()).trim(),
      'Brightquay 0.1.26 is available (you have 0.1.25).',
    );
    const download = update.locator('a.update-banner-link');
    assert.equal(await download.textContent(), 'Download');
    assert.equal(await download.getAttribute('href'), `${makerUrl}/dl/brightquay.deb?src=updater`);
    const manifest = maker.requests.find((r) => r.path.endsWith('latest.json'));
    assert.equal(manifest.agent, 'brightquay/0.1.25 (updater)');

    // The product's notice is missing, so the maker-wide one shows; "×" stores its id.
    const notice = page.locator('.notice-banner');
    await notice.waitFor({ timeout: 30000 });
    assert.equal(await notice.locator('.update-banner-text').textContent(), 'News from Brightquay');
    assert.equal(await notice.locator('a.update-banner-link').textContent(), 'Open');
    const noticePaths = maker.requests.filter((r) => r.path.endsWith('notice.json')).map((r) => r.path);
    assert.deepEqual(noticePaths, ['/downloads/brightquay/notice.json', '/downloads/notice.json']);
    await notice.getByRole('button', { name: '×' }).click();
    await notice.waitFor({ state: 'detached' });
    await eventually(() => assert.equal(readFileSync(paths().dismissed, 'utf8'), '["maker-1"]'));

    // The update banner's close button hides it for this run.
    await update.getByRole('button', { name: 'Dismiss update notice' }).click();
    await update.waitFor({ state: 'detached' });

    // The first ping, 10 s after start: the offer, after the new installation.
    while (pings().length === 0 && Date.now() - run.startedAt < 40000) await sleep(200);
    assert.equal(pings().length, 1, 'one ping');
    assert.equal(pings()[0].agent, 'brightquay/0.1.25 (telemetry)');
    const { object } = decodePing(pings()[0]);
    assertSortedKeys(object, 'ping');
    assert.deepEqual(Object.keys(object), ['app', 'arch', 'events', 'install_id', 'os', 'sent_at', 'v']);
    assert.equal(object.app, 'brightquay');
    assert.equal(object.os, 'linux');
    assert.equal(object.v, 1);
    assert.match(object.install_id, /^[0-9a-f]{32}$/);
    assert.match(object.sent_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.deepEqual(object.events.map((e) => e.n), ['app_installed', 'update_offered']);
    assert.deepEqual(object.events[1].p, { to: '0.1.26' });
    assert.equal(object.events[0].av, '0.1.25');
    // Sent events leave the queue once the answer is in, after the request was recorded.
    await until(() => !existsSync(paths().events));
    assert.equal(pings().length, 1, 'still one ping');
  } finally {
    await run.stop();
  }
});

test('second start: "Turn off" deletes the queue and nothing is sent; no offer, dismissed notice stays away', async () => {
  // Undecided again, but informed: app_started is queued at start.
  const state = JSON.parse(readFileSync(paths().telemetry, 'utf8'));
  writeFileSync(paths().telemetry, JSON.stringify({ ...state, consent: null }));
  maker.requests = [];
  maker.answers = {
    '/downloads/brightquay/latest/latest.json': { body: { version: '0.1.25', tag: 'v0.1.25' } },
    '/downloads/brightquay/notice.json': { body: { id: 'maker-1', text: 'Same notice again' } },
    '/ping': { status: 204, body: '' },
  };
  const run = await start();
  const { page } = run;
  try {
    const consent = page.locator('.consent-banner');
    await consent.waitFor();
    await eventually(() => assert.match(readFileSync(paths().events, 'utf8'), /"n":"app_started"/));
    await consent.getByRole('button', { name: 'Turn off' }).click();
    await consent.waitFor({ state: 'detached' });
    await until(() => !existsSync(paths().events));
    await eventually(() => assert.equal(readJson(paths().telemetry).consent, false));

    while (Date.now() - run.startedAt < 13000) await sleep(250);
    await until(() => maker.requests.some((r) => r.path.endsWith('latest.json')), 30000);
    await until(() => maker.requests.some((r) => r.path === '/downloads/brightquay/notice.json'), 30000);
    // Time for the answers to be handled and rendered, as the first start shows them well within it.
    await sleep(3000);
    assert.equal(pings().length, 0, 'no ping after "Turn off"');
    assert.equal(await page.locator('.update-banner').count(), 0, 'an equal version offers nothing');
    assert.equal(await page.locator('.notice-banner').count(), 0, 'a dismissed notice stays away');
    assert.equal(await page.locator('.consent-banner').count(), 0);
  } finally {
    await run.stop();
  }
});

test("third start: the product's own notice, with its link text; a decided consent asks nothing", async () => {
  maker.requests = [];
  maker.answers = {
    '/downloads/brightquay/notice.json': {
      body: { id: 'product-1', text: '{app} 1.0 is coming', link_text: 'Read more', url: 'https://maker.example/1.0', apps: ['brightquay'] },
    },
    '/downloads/notice.json': { body: { id: 'maker-2', text: 'Should not be fetched' } },
  };
  const run = await start();
  const { page } = run;
  try {
    const notice = page.locator('.notice-banner');
    await notice.waitFor({ timeout: 30000 });
    assert.equal(await notice.locator('.update-banner-text').textContent(), 'Brightquay 1.0 is coming');
    const link = notice.locator('a.update-banner-link');
    assert.equal(await link.textContent(), 'Read more');
    assert.equal(await link.getAttribute('href'), 'https://maker.example/1.0');
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.ok(!maker.requests.some((r) => r.path === '/downloads/notice.json'));
    assert.equal(await page.locator('.consent-banner').count(), 0);
  } finally {
    await run.stop();
  }
});
