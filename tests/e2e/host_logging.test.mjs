// The console log at start-up: errors only unless SPDLOG_LEVEL says otherwise,
// and no colour codes when NO_COLOR is set. Run on a terminal (script(1)), where
// colours would otherwise be used.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const binary = path.resolve(process.env.BQ_BINARY_DIR ?? 'build', 'src', 'brightquay');

// The lines the program prints up to and including its address.
function linesUpToAddress(env) {
  const home = mkdtempSync(path.join(tmpdir(), 'bq-log-'));
  const settings = Object.entries({ HOME: home, XDG_CONFIG_HOME: home, XDG_DATA_HOME: home, ...env })
    .map(([k, v]) => `${k}='${v}'`)
    .join(' ');
  const child = spawn('script', ['-qfec', `env -u NO_COLOR -u SPDLOG_LEVEL ${settings} '${binary}' --headless`, '/dev/null'], {
    stdio: ['ignore', 'pipe', 'ignore'],  // script's own farewell goes to standard error
    // A doubled entry makes the start-up PATH tidy-up log its informational line.
    env: { ...process.env, PATH: '/usr/bin:/usr/bin:/bin' },
  });
  return new Promise((resolve, reject) => {
    let text = '';
    let outcome;
    const timer = setTimeout(() => finish(new Error(`no address in 60 s: ${text}`)), 60000);
    const finish = (error) => {
      if (outcome) return;
      outcome = { error, lines: text.split(/\r?\n/).filter((l) => l.length > 0) };
      clearTimeout(timer);
      child.kill('SIGTERM');
    };
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (/http:\/\/127\.0\.0\.1:\d+\/\?token=\S+\r?\n/.test(text)) {
        text = text.slice(0, text.search(/http:\/\/127/)) + text.match(/http:\S+/)[0];
        finish();
      }
    });
    child.on('exit', () => {
      finish(new Error(`exited early: ${text}`));
      // The program writes into its home until it has ended, which may be a
      // moment after script(1) has.
      rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
      if (outcome.error) reject(outcome.error);
      else resolve(outcome.lines);
    });
  });
}

test('only errors pass by default; SPDLOG_LEVEL lets more through, NO_COLOR strips colour', async () => {
  const cases = [
    { env: {}, info: false },
    { env: { SPDLOG_LEVEL: 'not-a-level' }, info: false },
    { env: { SPDLOG_LEVEL: 'info' }, info: true, colour: true },
    { env: { SPDLOG_LEVEL: 'info', NO_COLOR: '1' }, info: true, colour: false },
    { env: { SPDLOG_LEVEL: 'info', NO_COLOR: '' }, info: true, colour: true },
  ];
  for (const c of cases) {
    const lines = await linesUpToAddress(c.env);
    const what = JSON.stringify(c.env);
    assert.match(lines.at(-1), /^http:\/\/127\.0\.0\.1:\d+\/\?token=/, what);
    const info = lines.find((l) => l.includes('PATH for tools: '));
    assert.equal(Boolean(info), c.info, `${what}: ${lines.join(' | ')}`);
    if (info) assert.equal(info.includes('\x1b['), c.colour, `${what}: ${JSON.stringify(info)}`);
    if (!c.info) assert.equal(lines.length, 1, `${what}: the address is the first line`);
  }
});

test('log lines go to standard error only: standard output starts with the address', async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'bq-log-'));
  const child = spawn(binary, ['--headless'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: home, XDG_DATA_HOME: home,
      SPDLOG_LEVEL: 'info', PATH: '/usr/bin:/usr/bin:/bin' },
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (chunk) => { err += chunk; });
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no address in 60 s: ${out}`)), 60000);
      child.stdout.on('data', (chunk) => {
        out += chunk;
        if (out.includes('\n')) { clearTimeout(timer); resolve(); }
      });
      child.on('exit', () => reject(new Error(`exited early: ${out}`)));
    });
    assert.match(out.split('\n')[0], /^http:\/\/127\.0\.0\.1:\d+\/\?token=\S+$/);
    assert.match(err, /PATH for tools: /);
  } finally {
    child.kill('SIGTERM');
    await once(child, 'exit').catch(() => {});
    rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  }
});
