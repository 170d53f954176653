// Memory and start-up of the headless program: the time to its first output
// line beside a bare C program printing one line (started in turn, same run),
// and its resident memory (RSS and PSS, from /proc/PID/smaps_rollup)
// idle, after opening a project, and after 1,000 clicks in it. Run by hand:
//   node bench/headless_memory.mjs [build folder]
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const build = process.argv[2] ?? process.env.BQ_BINARY_DIR ?? 'build';
const binary = path.resolve(build, 'src', 'brightquay');
const home = mkdtempSync(path.join(tmpdir(), 'bq-memory-'));
const project = path.join(home, 'projects', 'blank');
mkdirSync(project, { recursive: true });
writeFileSync(path.join(project, 'brightquay.json'), '{}');
mkdirSync(path.join(home, 'config', 'brightquay'), { recursive: true });
writeFileSync(path.join(home, 'config', 'brightquay', 'settings.json'), JSON.stringify({ fal_key: '', inference_steps: 28, recent_projects: [project] }));
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, 'config'),
  XDG_DATA_HOME: path.join(home, 'data'),
  BRIGHTQUAY_MAKER_URL: '',
  DISABLE_UPDATE_CHECK: '1',
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]) / 1024;
  return { rss: kb('Rss'), pss: kb('Pss'), anon: kb('Anonymous') };
}

// The first line, over several starts (the median), each program start
// after one of the baseline: a bare C program that prints one line.
const baseline = path.resolve(build, 'bench', 'first_line_baseline');
if (!existsSync(baseline)) throw new Error(`${baseline} is missing: build the first_line_baseline target`);
async function firstLine(file, args) {
  const began = process.hrtime.bigint();
  const child = spawn(file, args, { env, cwd: home, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const line = await new Promise((resolve) => lines.once('line', resolve));
  return { child, line, ms: Number(process.hrtime.bigint() - began) / 1e6 };
}
// And a moment after, so that what a program does on its way out (its
// children ending) falls in no start measured after it.
async function stop(child) {
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  await sleep(200);
}
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const starts = [];
const baselineStarts = [];
let program, url;
for (let i = 0; i < 7; i++) {
  const bare = await firstLine(baseline, []);
  baselineStarts.push(bare.ms);
  await stop(bare.child);
  const start = await firstLine(binary, ['--headless']);
  starts.push(start.ms);
  if (i < 6) await stop(start.child);
  else ({ child: program, line: url } = start);
}
const firstLineMs = median(starts);
const baselineMs = median(baselineStarts);

const rows = [];
await sleep(1000);
rows.push(['idle', memory(program.pid)]);

// Loaded only now: a larger node makes every start it spawns slower.
const { chromium } = await import('playwright-core');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
const page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
await page.goto(url);
await page.locator('.picker-recent-item').first().click();
await page.locator('.ws').waitFor();
await sleep(1000);
rows.push(['project open', memory(program.pid)]);

const steps = page.locator('.ws-step');
const count = await steps.count();
for (let i = 0; i < 1000; i++) {
  const step = steps.nth(i % 2 === 0 ? Math.min(2, count - 1) : 0);
  await step.click();
  await page.locator('.ws-step-active').filter({ has: page.locator('.ws-step-label') }).waitFor();
  if (i === 99) {
    await sleep(500);
    rows.push(['after 100 clicks', memory(program.pid)]);
  }
}
await sleep(1000);
rows.push(['after 1,000 clicks', memory(program.pid)]);

await browser.close();
program.kill('SIGTERM');
await new Promise((resolve) => program.once('exit', resolve));
rmSync(home, { recursive: true, force: true });

console.log(`first output line: median ${firstLineMs.toFixed(1)} ms of 7 starts`);
console.log(`baseline (a bare C program printing one line): median ${baselineMs.toFixed(1)} ms of 7 starts`);
console.log(`ratio: ${(firstLineMs / baselineMs).toFixed(2)}x the baseline`);
console.log('| headless program | RSS MiB | PSS MiB | anonymous MiB |');
console.log('|---|---:|---:|---:|');
for (const [name, m] of rows) console.log(`| ${name} | ${m.rss.toFixed(1)} | ${m.pss.toFixed(1)} | ${m.anon.toFixed(1)} |`);
