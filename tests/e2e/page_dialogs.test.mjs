// Headless without a dialog script, as a user starts it on a machine without a
// display: every file dialog is a modal of the page. A new project is made,
// an existing one opened and a screenshot added through it; a cancel changes
// nothing, and a file where a folder is asked is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtProgram, homeEnv, launchChromium, makeHome, startProgram, stopProgram } from './support/program.mjs';

const binary = path.resolve(builtProgram('src', 'brightquay'));
let home, browser, program, page, existing, shot;

async function eventually(check, what, timeout = 20000) {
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
const expectText = (locator, text) =>
  eventually(async () => assert.equal((await locator.textContent()).trim(), text), `text of ${locator}`);

const dialog = () => page.locator('.file-dialog');
const entry = (name) => dialog().locator('.file-dialog-entry', { hasText: new RegExp(`^${name}$`) });
const dialogButton = (name) => dialog().getByRole('button', { name, exact: true });

// Goes from the home folder, where every dialog starts, through the folders named.
async function walk(...folders) {
  await dialog().waitFor();
  for (const folder of folders) {
    await entry(folder).click();
    await eventually(
      async () => assert.ok((await dialog().locator('.file-dialog-path').inputValue()).includes(folder)),
      `into ${folder}`,
    );
  }
}

before(async () => {
  home = makeHome('bq-page-dialogs-', ['config/brightquay', 'data', 'projects/.hidden', 'raw']);
  existing = path.join(home, 'projects', 'harbour');
  mkdirSync(existing);
  writeFileSync(path.join(existing, 'brightquay.json'), JSON.stringify({ app_name: 'Harbour Log', platform_type: 'ios_android' }));
  shot = path.join(home, 'raw', 'shot 1.png');
  execFileSync('convert-im6.q16', ['-size', '1179x2556', 'xc:teal', shot]);
  writeFileSync(path.join(home, 'raw', 'notes.txt'), 'not an image');
  const env = { ...homeEnv(home), BRIGHTQUAY_MAKER_URL: '', DISABLE_UPDATE_CHECK: '1' };
  const started = await startProgram(binary, ['--headless'], { env, cwd: home, holdKeyLock: true });
  program = started.program;
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1020, height: 860 } });
  await page.goto(started.address);
});

after(async () => {
  await browser?.close();
  await stopProgram(program);
  rmSync(home, { recursive: true, force: true });
});

test('a new project through the in-page folder dialog; a cancel and a file are refused', async () => {
  await page.getByRole('button', { name: 'New Project…' }).click();
  await page.locator('input[placeholder="My App"]').fill('Tide Notes');

  await page.getByRole('button', { name: 'Choose Folder…' }).click();
  await dialog().waitFor();
  await expectText(dialog().locator('h2'), 'Choose parent folder for new project');
  assert.equal(await dialog().locator('.file-dialog-path').inputValue(), home);
  await dialogButton('Cancel').click();
  await dialog().waitFor({ state: 'detached' });
  await expectText(page.locator('.folder-pick-hint'), 'No folder selected');

  await page.getByRole('button', { name: 'Choose Folder…' }).click();
  await walk('projects');
  // Folders only, no hidden ones, and a parent entry.
  assert.deepEqual(await dialog().locator('.file-dialog-entry').allTextContents(), ['..', 'harbour']);
  await dialog().locator('.file-dialog-path').fill(shot);
  await dialogButton('Select').click();
  await expectText(dialog().locator('.file-dialog-message'), `"${shot}" is a file, not a folder. Choose a folder.`);
  await dialog().locator('.file-dialog-path').fill(path.join(home, 'projects'));
  await dialog().locator('.file-dialog-path').press('Enter');
  await dialog().waitFor({ state: 'detached' });
  await expectText(page.locator('.folder-pick-path'), path.join(home, 'projects'));

  await page.getByRole('button', { name: 'Create Project' }).click();
  await page.locator('.ws').waitFor();
  await expectText(page.locator('.ws-proj-name'), 'Tide Notes');
  assert.ok(existsSync(path.join(home, 'projects', 'tidenotes', 'brightquay.json')));
});

test('an existing project opened, and a screenshot added, through the in-page dialogs', async () => {
  await page.getByRole('button', { name: 'Back to projects' }).click();
  await page.getByRole('button', { name: /Open Existing/ }).click();
  await walk('projects', 'harbour');
  await dialogButton('Select').click();
  await expectText(page.locator('.ws-proj-name'), 'Harbour Log');

  await page.locator('.ws-step', { hasText: 'Languages' }).first().click();
  const addImages = page.getByRole('button', { name: 'Add Images…' });
  await addImages.click();
  await walk('raw');
  await expectText(dialog().locator('.file-dialog-filter'), 'Images (.png, .jpg, .jpeg)');
  assert.deepEqual(await dialog().locator('.file-dialog-entry').allTextContents(), ['..', 'shot 1.png']);
  await dialogButton('Cancel').click();
  await dialog().waitFor({ state: 'detached' });
  assert.equal(await page.locator('.source-item').count(), 0);

  await addImages.click();
  await walk('raw');
  // A typed path the filter does not let through is refused too.
  await dialog().locator('.file-dialog-path').fill(path.join(home, 'raw', 'notes.txt'));
  await dialogButton('Open').click();
  await expectText(dialog().locator('.file-dialog-message'), '"notes.txt" is not a file this dialog asks for: Images (.png, .jpg, .jpeg).');
  await entry('shot 1.png').click();
  await dialogButton('Open').click();
  await dialog().waitFor({ state: 'detached' });
  await eventually(async () => assert.equal(await page.locator('.source-item').count(), 1), 'one source row');
  await eventually(() => {
    const record = JSON.parse(readFileSync(path.join(existing, 'brightquay.json'), 'utf8'));
    assert.deepEqual(record.locale_sources['en-US'], [shot]);
  }, 'the source is saved');
  assert.equal(program.exitCode, null, 'the program still runs');
});
