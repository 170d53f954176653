// Page load beside local floods of the page server: the time from asking for
// the page in Chromium until its first tree is on screen (asking again at once
// when a load fails), for each program given, started with at most 128 open
// descriptors. The baseline is the same program's load with nobody else
// connected, in the same run; the floods are 200 silent connections and a
// peer that keeps 100 connections open by reconnecting at once. Medians; run
// by hand (BENCH_ROUNDS and BENCH_TIMEOUT_S change the 7 loads and the 60 s
// a load may take), e.g. before and after a change:
//   node bench/page_load_flood.mjs build/src/brightquay other/build/src/brightquay
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { cpuSeconds, median, pageLoadSeconds, startFlood, withDescriptorLimit } from '../tests/e2e/support/flood.mjs';
import { launchChromium, startProgram, stopProgram } from '../tests/e2e/support/program.mjs';

const programs = process.argv.slice(2);
if (programs.length === 0) programs.push(path.join(process.env.BQ_BINARY_DIR ?? 'build', 'src', 'brightquay'));
const rounds = Number(process.env.BENCH_ROUNDS ?? 7);
const timeout = Number(process.env.BENCH_TIMEOUT_S ?? 60) * 1000;

// Each load beside a flood of its own, started just before it: silent
// connections that have timed out would block nothing.
async function measure(browser, address, pid, flood) {
  const times = [];
  let cpu = 0;
  let wall = 0;
  for (let i = 0; i < rounds; i++) {
    const running = flood ? await startFlood(flood.kind, Number(new URL(address).port), flood.count) : null;
    const cpuBefore = cpuSeconds(pid);
    const start = performance.now();
    try {
      times.push(await pageLoadSeconds(browser, address, timeout));
      if (flood) await new Promise((resolve) => setTimeout(resolve, 1000));  // the flood goes on
    } finally {
      cpu += cpuSeconds(pid) - cpuBefore;
      wall += (performance.now() - start) / 1000;
      await running?.stop();
    }
    if (flood) await new Promise((resolve) => setTimeout(resolve, 1000));  // the peer's sockets go
  }
  return { times, busy: cpu / wall };
}

const browser = await launchChromium();
for (const binary of programs) {
  const home = mkdtempSync(path.join(tmpdir(), 'bq-flood-bench-'));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'c'), XDG_DATA_HOME: path.join(home, 'd'), DISABLE_UPDATE_CHECK: '1', BRIGHTQUAY_MAKER_URL: '' };
  const { program, address } = await startProgram('bash', withDescriptorLimit(path.resolve(binary), 128), { env, cwd: home });
  try {
    console.log(`${binary} (128 descriptors), ${rounds} loads each, medians:`);
    await pageLoadSeconds(browser, address);  // warm-up
    const quiet = await measure(browser, address, program.pid, null);
    const base = median(quiet.times);
    console.log(`  nobody else connected   ${(base * 1000).toFixed(0).padStart(7)} ms`);
    for (const flood of [
      { name: '200 silent connections', kind: 'idle', count: 200 },
      { name: 'peer reconnecting 100', kind: 'reconnect', count: 100 },
    ]) {
      const { times, busy } = await measure(browser, address, program.pid, flood);
      const m = median(times);
      const shown = Number.isFinite(m) ? `${(m * 1000).toFixed(0).padStart(7)} ms` : `  > ${timeout / 1000} s`;
      console.log(
        `  ${flood.name.padEnd(23)} ${shown}  ${(m / base).toFixed(1).padStart(7)} x baseline, program at ${(busy * 100).toFixed(0)}% of a core` +
          `  (each: ${times.map((t) => t.toFixed(2)).join(' ')} s)`,
      );
    }
  } finally {
    await stopProgram(program);
    rmSync(home, { recursive: true, force: true });
  }
}
await browser.close();
