// The reactive runtime in a real page: the demo program headless, driven by
// Chromium through its own loopback page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = builtProgram('tests', 'programs', 'ui_demo', 'ui_demo');

let program, home, browser, page;

before(async () => {
  home = makeHome('bq-ui-');
  let url;
  ({ program, address: url } = await startProgram(binary, ['--headless'], {
    env: homeEnv(home, { config: '.config', data: '.local/share' }),
    name: 'ui_demo',
  }));
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(url);
  await page.waitForSelector('#count');
});

after(async () => {
  await browser?.close();
  await stopProgram(program);
  rmSync(home, { recursive: true, force: true });
});

const text = (selector) => page.locator(selector).textContent();
const patches = () => page.evaluate(() => window.__bq.patches);

test('a click changes the page', async () => {
  assert.equal(await text('#count'), '0');
  await page.click('#inc');
  await page.click('#inc');
  await page.waitForFunction(() => document.querySelector('#count').textContent === '2');
});

test('typing into an input the program re-renders keeps the text and the caret', async () => {
  const field = page.locator('#name');
  await field.click();
  await page.keyboard.type('hello world', { delay: 5 });
  await page.waitForFunction(() => document.querySelector('#echo').textContent === 'hello world');
  for (let i = 0; i < "world".length; i++) await page.keyboard.press('ArrowLeft');
  await page.keyboard.type('big ', { delay: 5 });
  await page.waitForFunction(() => document.querySelector('#echo').textContent === 'hello big world');
  assert.equal(await field.inputValue(), 'hello big world');
  const caret = await page.evaluate(() => document.querySelector('#name').selectionStart);
  assert.equal(caret, 'hello big '.length);
});

test('a keyed list reorders without losing what was typed into a row', async () => {
  await page.locator('li[data-id="b"] input.note').fill('kept with Beta');
  await page.locator('li[data-id="a"] input.note').fill('kept with Alpha');
  await page.click('#reverse');
  await page.waitForFunction(() => document.querySelector('#rows li').dataset.id === 'c');
  const order = await page.$$eval('#rows li', (rows) => rows.map((r) => r.dataset.id));
  assert.deepEqual(order, ['c', 'b', 'a']);
  assert.equal(await page.locator('li[data-id="a"] input.note').inputValue(), 'kept with Alpha');
  assert.equal(await page.locator('li[data-id="b"] input.note').inputValue(), 'kept with Beta');
});

test('a memo whose inputs change but whose value does not renders nothing', async () => {
  const renders = await text('#parity-renders');
  const before = await patches();
  await page.click('#bump-even');
  await page.click('#bump-even');
  await page.waitForTimeout(300);
  assert.equal(await patches(), before);
  assert.equal(await text('#parity-renders'), renders);
  await page.click('#bump-odd');
  await page.waitForFunction(() => document.querySelector('#parity').textContent === 'odd');
  assert.equal(Number(await text('#parity-renders')), Number(renders) + 1);
});

test('a task ended with its scope writes nothing more', async () => {
  await page.click('#start-worker');
  await page.waitForFunction(() => Number(document.querySelector('#ticks').textContent) >= 1);
  await page.click('#stop-worker');
  await page.waitForSelector('#worker', { state: 'detached' });
  const ticks = await text('#ticks');
  await page.waitForTimeout(1000);  // three turns of the stopped task's blocking work
  assert.equal(await text('#ticks'), ticks);
});

test('an evaluated script runs in the page', async () => {
  await page.click('#eval');
  await page.waitForFunction(() => document.body.dataset.evaluated === 'yes');
});

test('external links reach the program instead of navigating', async () => {
  const address = page.url();
  await page.click('#external');
  await page.waitForFunction(() => document.querySelector('#opened').textContent === 'https://example.com/page');
  await page.click('#blank');
  await page.waitForFunction(() => document.querySelector('#opened').textContent === '/local');
  assert.equal(page.url(), address);
  assert.equal(browser.contexts()[0].pages().length, 1);
});

test('a key declared as stopped reaches the handler and goes no further', async () => {
  await page.evaluate(() => {
    window.__bubbled = [];
    document.addEventListener('keydown', (e) => window.__bubbled.push(e.key));
  });
  await page.locator('#keys-input').click();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('#last-key').textContent === 'Escape');
  await page.keyboard.press('a');
  await page.waitForFunction(() => document.querySelector('#last-key').textContent === 'a');
  assert.deepEqual(await page.evaluate(() => window.__bubbled), ['a']);
});

test('the page has no context menu', async () => {
  const prevented = await page.evaluate(() => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    return !document.body.dispatchEvent(event);
  });
  assert.equal(prevented, true);
});

test('a reloaded page gets the whole current tree', async () => {
  const count = await text('#count');
  await page.reload();
  await page.waitForSelector('#count');
  assert.equal(await text('#count'), count);
  assert.deepEqual(await page.$$eval('#rows li', (rows) => rows.map((r) => r.dataset.id)), ['c', 'b', 'a']);
});
