// The click benchmark: the time from a click in Chromium to the applied
// change, for our runtime and, in the same run and browser, three baselines:
// plain JavaScript making the same change to the same document; a loopback
// WebSocket echo of the bytes of our patch (up and down); and a "reply", our
// event's bytes up and our patch's bytes down. Every round of every
// measurement is one page call, as a click is. Each case runs in RUNS fresh
// programs (default 5); the table shows the median of their medians. By hand:
//   node bench/ui_click_latency.mjs [build folder]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const build = process.argv[2] ?? process.env.BQ_BINARY_DIR ?? 'build';
const binary = path.join(build, 'bench', 'ui_bench');
// CASES=1,3 runs the first and the third only.
const only = process.env.CASES?.split(',').map(Number);
const cases = [
  { name: '1 of 500', rows: 500, change: 'one', rounds: 40 },
  { name: '500 of 500', rows: 500, change: 'all', rounds: 40 },
  { name: '5000 of 5000', rows: 5000, change: 'all', rounds: 20 },
].filter((_, i) => !only || only.includes(i + 1));
const warmup = 5;
const runs = Number(process.env.RUNS ?? 5);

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
  const ports = {};
  for (;;) {
    const line = (await lines.next()).value;
    if (line.startsWith('http')) return { program, home, ports, url: line };
    const [name, port] = line.split(' ');
    ports[name] = Number(port);
  }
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

// Opens a socket to a baseline server from the page, and sends `setup` first
// when there is one (the reply server answers with it).
async function openBaseline(page, port, setup) {
  await page.evaluate(async ({ port, setup }) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((resolve) => { ws.onopen = resolve; });
    if (setup !== null) ws.send(setup);
    window.__baseline = ws;
  }, { port, setup });
}

// One page call per round, as a click is: the time until the answer is there.
function timedRound(page, payload) {
  return page.evaluate((payload) => new Promise((resolve) => {
    const ws = window.__baseline;
    ws.onmessage = () => resolve(performance.now() - start);
    const start = performance.now();
    ws.send(payload);
  }), payload);
}

async function baselineRounds(page, port, setup, payload, rounds) {
  await openBaseline(page, port, setup);
  const times = [];
  for (let round = 1; round <= rounds + warmup; round++) {
    const ms = await timedRound(page, payload);
    if (round > warmup) times.push(ms);
  }
  await page.evaluate(() => window.__baseline.close());
  return median(times);
}

function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return { rss: kb('Rss') / 1024, pss: kb('Pss') / 1024, anon: kb('Anonymous') / 1024 };
}

// Keeps the texts of the last message the page got and sent, so that the
// baselines carry the same bytes.
async function addRecorder(page) {
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => { window.__lastMessage = e.data; });
      }
      send(data) {
        window.__lastSent = data;
        super.send(data);
      }
    };
  });
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
const results = [];
let idle = null;
for (const c of cases) {
  const per = { ours: [], js: [], echo: [], reply: [], bytes: 0, up: 0 };
  for (let run = 0; run < runs; run++) {
    const bench = await startBench(c.rows, c.change);
    const context = await browser.newContext();
    const page = await context.newPage();
    await addRecorder(page);
    await page.goto(bench.url);
    await page.waitForSelector(`#rows li:nth-child(${c.rows})`);
    if (idle === null) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      idle = memory(bench.program.pid);
    }
    per.ours.push(await clicks(page, c.rounds));
    const patch = await page.evaluate(() => window.__lastMessage);
    const event = await page.evaluate(() => window.__lastSent);

    const plain = await context.newPage();
    await plain.setContent(plainPage(c.rows, c.change));
    per.js.push(await clicks(plain, c.rounds));
    per.echo.push(await baselineRounds(page, bench.ports.echo, null, patch, c.rounds));
    // A program without the reply server (an older build) has no reply figure.
    if (bench.ports.reply) per.reply.push(await baselineRounds(page, bench.ports.reply, patch, event, c.rounds));
    per.bytes = patch.length;
    per.up = event.length;

    await context.close();
    bench.program.kill('SIGTERM');
    await new Promise((resolve) => bench.program.once('exit', resolve));
    rmSync(bench.home, { recursive: true, force: true });
  }
  results.push({
    name: c.name,
    ours: median(per.ours),
    js: median(per.js),
    echo: median(per.echo),
    reply: per.reply.length ? median(per.reply) : null,
    bytes: per.bytes,
    up: per.up,
    spread: per.ours.map((v) => v.toFixed(2)).join(' '),
  });
}
await browser.close();

const pad = (text, width) => String(text).padStart(width);
console.log(`medians of ${runs} runs (each the median of its rounds)`);
console.log('| rows changed | ours ms | plain JS ms | echo ms | reply ms | ours/plain | ours/echo | ours/reply | event bytes | patch bytes |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
// Chromium's clock counts in steps of 0.1 ms; a shorter time shows as 0.
const ratio = (a, b) => (b === null ? '    n/a' : b > 0 ? `${pad((a / b).toFixed(2), 5)}x` : `>${pad((a / 0.1).toFixed(0), 4)}x`);
const ms = (v) => (v === null ? 'n/a' : pad(v.toFixed(2), 7));
for (const r of results) {
  console.log(`| ${r.name} | ${ms(r.ours)} | ${ms(r.js)} | ${ms(r.echo)} | ${ms(r.reply)} | ` +
    `${ratio(r.ours, r.js)} | ${ratio(r.ours, r.echo)} | ${ratio(r.ours, r.reply)} | ${r.up} | ${r.bytes} |`);
}
for (const r of results) console.log(`${r.name}: ours per run ${r.spread}`);
console.log(`idle bench program (500 rows): RSS ${idle.rss.toFixed(1)} MiB, PSS ${idle.pss.toFixed(1)} MiB, anonymous ${idle.anon.toFixed(1)} MiB`);
