// A big project: store texts of 1,000, 10,000 and 40,000 languages in the
// record. For each size, in RUNS fresh programs (default 5): the time from a
// click on the recent project to its first step on screen ("open"), from a
// key in the app-name field to the program's patch for it on the page
// ("key to screen") and to the record on disk holding it ("key to durable
// save"), from a click on the Languages step to its page ("Languages"), and
// the program's resident memory after the keys. Medians of the runs; keys are
// the median of the run's keys first. "Key to patch" is the program's share of
// a key, on the page's clock: from the key's keydown to the arrival of the
// patch that answers it. The baselines are the same key measured the same way,
// typed at the same pace, in a page whose own script makes the change: "page
// alone" in the input event itself, "page, next task" from a task of its own
// queued by that event (setTimeout 0), as any answer from outside the page
// arrives: what the browser and the measuring cost without any program.
// By hand, after building brightquay:
//   node bench/big_project.mjs [build folder]
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const build = process.argv[2] ?? process.env.BQ_BINARY_DIR ?? 'build';
const binary = path.resolve(build, 'src', 'brightquay');
const sizes = (process.env.SIZES ?? '1000,10000,40000').split(',').map(Number);
const runs = Number(process.env.RUNS ?? 5);
const keysPerRun = 8;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => performance.now();

function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(rollup.match(/^Rss:\s+(\d+) kB/m)[1]) / 1024;
}

function makeProject(keys) {
  const home = mkdtempSync(path.join(tmpdir(), 'bq-big-'));
  const project = path.join(home, 'projects', 'big');
  mkdirSync(project, { recursive: true });
  const texts = {};
  for (let i = 0; i < keys; i++) {
    texts[`x-${String(i).padStart(6, '0')}`] = {
      description: 'A description.', keywords: '', promo_text: '', whats_new: '', short_description: '',
    };
  }
  writeFileSync(path.join(project, 'brightquay.json'), JSON.stringify({ app_name: 'Big', store_texts: texts }, null, 2));
  mkdirSync(path.join(home, 'config', 'brightquay'), { recursive: true });
  writeFileSync(path.join(home, 'config', 'brightquay', 'settings.json'),
    JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }));
  return { home, project, file: path.join(project, 'brightquay.json') };
}

async function start(home) {
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
    BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1', DO_NOT_TRACK: '1',
  };
  const program = spawn(binary, ['--headless'], { env, cwd: home, stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: program.stdout });
  const [address] = await once(lines, 'line');
  lines.on('line', () => {});
  return { program, address };
}

// Counts what the page sends and the acknowledgements it gets back, so that a
// key's patch is known by its sequence number.
async function addRecorder(page) {
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.__sentSeq = 0;
    window.__ack = 0;
    window.__keyAt = 0;
    window.__ackAt = 0;
    document.addEventListener('keydown', () => { window.__keyAt = performance.now(); }, true);
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          const m = /"ack":(\d+)\}$/.exec(e.data);
          if (m) {
            window.__ack = Math.max(window.__ack, Number(m[1]));
            window.__ackAt = performance.now();
          }
        });
      }
      send(data) {
        const m = /"seq":(\d+)/.exec(data);
        if (m) window.__sentSeq = Math.max(window.__sentSeq, Number(m[1]));
        super.send(data);
      }
    };
  });
}

// Clicks the first `click` element that holds `label` and resolves with the ms
// (on the page's clock) until `selector` shows `text`.
function timedClick(page, [click, label], selector, text) {
  return page.evaluate(({ click, label, selector, text }) => new Promise((resolve) => {
    const done = () => {
      const found = document.querySelector(selector);
      return found && found.textContent.includes(text);
    };
    const observer = new MutationObserver(() => {
      if (done()) {
        observer.disconnect();
        resolve(performance.now() - start);
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    const start = performance.now();
    [...document.querySelectorAll(click)].find((el) => el.textContent.includes(label)).click();
  }), { click, label, selector, text });
}

// Each save puts a new file in place, so the file is read only when it is
// another one: reading 7 MB every millisecond would load this process's
// collector, whose pauses then land in the next key's time.
async function waitSaved(file, needle, until) {
  const wanted = Buffer.from(needle, 'latin1');
  let seen = '';
  for (;;) {
    const info = statSync(file, { bigint: true });
    const identity = `${info.ino}:${info.size}:${info.mtimeNs}`;
    if (identity !== seen) {
      seen = identity;
      if (readFileSync(file).includes(wanted)) return now();
    }
    if (now() > until) throw new Error(`not saved: ${needle}`);
    await sleep(1);
  }
}

async function oneRun(browser, keys) {
  const { home, file } = makeProject(keys);
  const { program, address } = await start(home);
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await addRecorder(page);
  await page.goto(address);
  await page.locator('.picker-recent-item').first().waitFor();
  const open = await timedClick(page, ['.picker-recent-item', ''], '.step-head h1', 'App identity');

  const field = page.locator('input[placeholder="Tovik"]');
  await field.click();
  await field.press('End');
  const screen = [], patch = [], saved = [];
  let value = 'Big';
  await waitSaved(file, `"app_name": "${value}"`, now() + 30000);
  for (let i = 0; i < keysPerRun; i++) {
    const letter = String.fromCharCode(97 + i);
    value += letter;
    const began = now();
    screen.push(await timedKey(page, letter));
    patch.push(await page.evaluate(() => window.__ackAt - window.__keyAt));
    saved.push((await waitSaved(file, `"app_name": "${value}"`, began + 30000)) - began);
  }
  const rss = memory(program.pid);
  const languages = await timedClick(page, ['.ws-step', 'Languages'], '.step-head h1', 'Languages & source screens');

  await page.close();
  program.kill('SIGTERM');
  await once(program, 'exit');
  rmSync(home, { recursive: true, force: true });
  return { open, screen: median(screen), patch: median(patch), saved: median(saved), languages, rss };
}

// One key into the focused field until the page has the answer to every event
// it sent, polled on the page's frames.
async function timedKey(page, letter) {
  const began = now();
  const seq = await page.evaluate(() => window.__sentSeq);
  await page.keyboard.type(letter);
  await page.waitForFunction((seq) => window.__sentSeq > seq && window.__ack >= window.__sentSeq, seq, { polling: 'raf' });
  return now() - began;
}

// The baselines: a field whose page answers each input itself, in the event or
// in a task of its own; keys at the pace of the program's run (one per `gap` ms).
async function pageAlone(browser, gap, later) {
  const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.setContent('<h1 id="name">Big</h1><input id="field" value="Big">');
  await page.evaluate((later) => {
    window.__sentSeq = 0;
    window.__ack = 0;
    const field = document.getElementById('field');
    field.addEventListener('input', () => {
      const seq = ++window.__sentSeq;
      const answer = () => {
        document.getElementById('name').textContent = field.value;
        window.__ack = seq;
      };
      if (later) setTimeout(answer, 0);
      else answer();
    });
  }, later);
  await page.locator('#field').click();
  await page.locator('#field').press('End');
  const keys = [];
  for (let i = 0; i < keysPerRun; i++) {
    const began = now();
    keys.push(await timedKey(page, String.fromCharCode(97 + i)));
    await sleep(Math.max(0, gap - (now() - began)));
  }
  await page.close();
  return median(keys);
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const rows = [];
for (const keys of sizes) {
  const all = [];
  const alone = [], next = [];
  for (let run = 0; run < runs; run++) {
    const result = await oneRun(browser, keys);
    all.push(result);
    alone.push(await pageAlone(browser, result.saved, false));
    next.push(await pageAlone(browser, result.saved, true));
  }
  const pick = (name) => median(all.map((r) => r[name]));
  rows.push({ keys, open: pick('open'), screen: pick('screen'), patch: pick('patch'), alone: median(alone), next: median(next), saved: pick('saved'),
    languages: pick('languages'), rss: pick('rss'), opens: all.map((r) => r.open.toFixed(0)).join(' ') });
}
await browser.close();

const pad = (v, width, digits = 1) => v.toFixed(digits).padStart(width);
console.log(`medians of ${runs} runs; ${binary}`);
console.log('| keys | open ms | key to screen ms | page alone ms | page, next task ms | key to patch ms | key to durable save ms | Languages ms | RSS MiB |');
console.log('|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
for (const r of rows)
  console.log(`| ${r.keys} | ${pad(r.open, 7)} | ${pad(r.screen, 7)} | ${pad(r.alone, 7)} | ${pad(r.next, 7)} | ${pad(r.patch, 7)} | ${pad(r.saved, 7)} | ${pad(r.languages, 7)} | ${pad(r.rss, 6)} |`);
for (const r of rows) console.log(`${r.keys} keys: open per run ${r.opens}`);
