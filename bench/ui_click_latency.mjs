// The click benchmark: the time from a click in Chromium to the applied
// change, for our runtime and, in the same run and browser, two baselines:
// plain JavaScript making the same change to the same document, and a
// loopback WebSocket echo of the bytes of our patch. Medians; run by hand:
//   node bench/ui_click_latency.mjs [build folder]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const build = process.argv[2] ?? process.env.BQ_BINARY_DIR ?? 'build';
const binary = path.join(build, 'bench', 'ui_bench');
const cases = [
  { name: '1 of 500', rows: 500, change: 'one', rounds: 40 },
  { name: '500 of 500', rows: 500, change: 'all', rounds: 40 },
  { name: '5000 of 5000', rows: 5000, change: 'all', rounds: 20 },
];
const warmup = 5;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function startBench(rows, change) {
  const home = mkdtempSync(path.join(tmpdir(), 'bq-bench-'));
  const program = spawn(binary, ['--headless', '--rows', String(rows), '--change', change], {
    env: { ...process.env, HOME: home },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: program.stdout })[Symbol.asyncIterator]();
  const echo = Number((await lines.next()).value.split(' ')[1]);
  const url = (await lines.next()).value;
  return { program, home, echo, url };
}

// Clicks #bump and resolves with the ms until the last row shows the round.
function timedClick(page, round) {
  return page.evaluate((expected) => new Promise((resolve) => {
    const last = document.querySelector('#rows li:last-child');
    const observer = new MutationObserver(() => {
      if (last.textContent.endsWith(' ' + expected)) {
        observer.disconnect();
        resolve(performance.now() - start);
      }
    });
    observer.observe(document.getElementById('rows'), { subtree: true, characterData: true, childList: true });
    const start = performance.now();
    document.getElementById('bump').click();
  }), round);
}

async function clicks(page, rounds) {
  const times = [];
  for (let round = 1; round <= rounds + warmup; round++) {
    const ms = await timedClick(page, round);
    if (round > warmup) times.push(ms);
  }
  return median(times);
}

// The same document and the same change, made by the page's own script.
function plainPage(rows, change) {
  const items = [];
  for (let i = 0; i < rows; i++) items.push(`<li class="row${i % 2 ? ' odd' : ''}">row ${i} · 0</li>`);
  return `<!DOCTYPE html><html><body><div><button id="bump">Bump</button><ul id="rows">${items.join('')}</ul></div>
<script>
  let round = 0;
  const all = ${change === 'all'};
  const texts = [...document.querySelectorAll('#rows li')].map((li) => li.firstChild);
  document.getElementById('bump').addEventListener('click', () => {
    round++;
    for (let i = all ? 0 : texts.length - 1; i < texts.length; i++) texts[i].data = 'row ' + i + ' · ' + round;
  });
</script></body></html>`;
}

async function echoRounds(page, port, payload, rounds) {
  return page.evaluate(async ({ port, payload, rounds, warmup }) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((resolve) => { ws.onopen = resolve; });
    const times = [];
    for (let round = 1; round <= rounds + warmup; round++) {
      const ms = await new Promise((resolve) => {
        ws.onmessage = () => resolve(performance.now() - start);
        const start = performance.now();
        ws.send(payload);
      });
      if (round > warmup) times.push(ms);
    }
    ws.close();
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  }, { port, payload, rounds, warmup });
}

function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return { rss: kb('Rss') / 1024, pss: kb('Pss') / 1024, anon: kb('Anonymous') / 1024 };
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
const results = [];
let idle = null;
for (const c of cases) {
  const bench = await startBench(c.rows, c.change);
  const context = await browser.newContext();
  const page = await context.newPage();
  // Keeps the text of the last message the page got, to echo the same bytes.
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => { window.__lastMessage = e.data; });
      }
    };
  });
  await page.goto(bench.url);
  await page.waitForSelector(`#rows li:nth-child(${c.rows})`);
  if (idle === null) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    idle = memory(bench.program.pid);
  }
  const ours = await clicks(page, c.rounds);
  const patch = await page.evaluate(() => window.__lastMessage);

  const plain = await context.newPage();
  await plain.setContent(plainPage(c.rows, c.change));
  const js = await clicks(plain, c.rounds);
  const echo = await echoRounds(page, bench.echo, patch, c.rounds);

  results.push({ name: c.name, ours, js, echo, bytes: patch.length });
  await context.close();
  bench.program.kill('SIGTERM');
  await new Promise((resolve) => bench.program.once('exit', resolve));
  rmSync(bench.home, { recursive: true, force: true });
}
await browser.close();

const pad = (text, width) => String(text).padStart(width);
console.log('| rows changed | ours ms | plain JS ms | echo ms | ours/plain | ours/echo | patch bytes |');
console.log('|---|---:|---:|---:|---:|---:|---:|');
// Chromium's clock counts in steps of 0.1 ms; a shorter time shows as 0.
const ratio = (a, b) => (b > 0 ? `${pad((a / b).toFixed(1), 5)}x` : `>${pad((a / 0.1).toFixed(0), 4)}x`);
for (const r of results) {
  console.log(`| ${r.name} | ${pad(r.ours.toFixed(2), 7)} | ${pad(r.js.toFixed(2), 7)} | ${pad(r.echo.toFixed(2), 7)} | ` +
    `${ratio(r.ours, r.js)} | ${ratio(r.ours, r.echo)} | ${r.bytes} |`);
}
console.log(`idle bench program (500 rows): RSS ${idle.rss.toFixed(1)} MiB, PSS ${idle.pss.toFixed(1)} MiB, anonymous ${idle.anon.toFixed(1)} MiB`);
