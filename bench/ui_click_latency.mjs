// Median time from a click in Chromium to the applied change, on a page of
// 500 rows that all change, and the resident memory of the idle program.
// Run by hand: node bench/ui_click_latency.mjs [build folder]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const build = process.argv[2] ?? process.env.BQ_BINARY_DIR ?? 'build';
const binary = path.join(build, 'bench', 'ui_bench');
const home = mkdtempSync(path.join(tmpdir(), 'bq-bench-'));
const program = spawn(binary, ['--headless'], { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => readline.createInterface({ input: program.stdout }).once('line', resolve));

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
const page = await browser.newPage();
await page.goto(url);
await page.waitForSelector('#rows li:nth-child(500)');

const times = [];
for (let round = 1; round <= 60; round++) {
  const ms = await page.evaluate((expected) => new Promise((resolve) => {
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
  if (round > 10) times.push(ms);  // the first rounds warm up
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];

await new Promise((resolve) => setTimeout(resolve, 1000));
const status = readFileSync(`/proc/${program.pid}/status`, 'utf8');
const rss = status.match(/VmRSS:\s+(\d+) kB/)[1];

console.log(`click to applied change, 500 rows: median ${median.toFixed(2)} ms over ${times.length} clicks`);
console.log(`resident memory of the idle program: ${(rss / 1024).toFixed(1)} MiB`);

await browser.close();
program.kill('SIGTERM');
rmSync(home, { recursive: true, force: true });
