// Editing a recording in the editor against the real program: the title, the
// step texts and their automatic save, the variable mark, inserting and
// deleting steps, pictures, the copy, undo and redo, find and replace. The
// page's clock is installed, so the automatic save's timer is driven here.

import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { drawJpeg, holdCommand, newThumbnail, openEditorDark, pictureFolder, saveRecording, stepIds, until, type StepSpec } from './editor_fixtures';
import { commandLog, failCommand, invoke } from './fixtures';
import { startApp, toggleDarkMode, useBrowser } from './harness';

const app = await startApp();

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

interface StoredStep {
  id: string;
  title: string;
  description: string;
  order_index: number;
  step_number: number;
  is_variable: boolean;
  param_name: string | null;
  screenshot_base64: string | null;
}
interface Stored {
  recording: { title: string };
  steps: StoredStep[];
}

const stored = (id: string) => invoke<Stored>(app!, 'load_recording', { id });
const undoCount = async (id: string) => (await invoke<{ undo: number }>(app!, 'edit_history_sizes', { recordingId: id })).undo;

describe.skipIf(!app)('editing in the editor', () => {
  const browser = useBrowser(app!, async (page) => {
    await page.clock.install();
  });
  let pictures: ReturnType<typeof pictureFolder>;
  let shot = '';
  beforeAll(async () => {
    pictures = pictureFolder(app!);
    shot = pictures.write(await drawJpeg(browser().page, { width: 800, height: 450, label: 'P' }));
  });
  afterAll(() => pictures?.remove());

  const open = async (id: string) => {
    const { page } = browser();
    await page.goto(`${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    return page;
  };
  const row = (page: Page, n: number) => page.locator('.step-item').nth(n);
  const toast = (page: Page) => page.locator('.editor-toast span').first();
  const titles = (page: Page) => page.locator('.step-item-title').allInnerTexts();
  // Stops the page's clock a moment ahead, so that its timers run only when
  // the test says.
  // On a busy machine the page's time can pass the chosen moment before the
  // call arrives: then a later one is tried.
  const pauseClock = async (page: Page) => {
    for (let lead = 500; ; lead *= 2) {
      try {
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + lead);
        return;
      } catch (e) {
        if (lead >= 8_000 || !String(e).includes('to the past')) throw e;
      }
    }
  };
  const make = (title: string, steps: StepSpec[]) => saveRecording(app!, title, steps);

  describe('the recording title', () => {
    let n = 0;
    it.each([
      ['surrounding blanks are trimmed', '  新的标题  ', '新的标题', '新的标题'],
      ['a trailing bracket is dropped when stored, shown until the next load', '带括号（', '带括号（', '带括号'],
      ['only blanks keep the old title', '   ', null, null],
    ])('%s', async (_, typed, shown, saved) => {
      const old = `标题用例 ${++n}`;
      const id = await make(old, [{}]);
      const page = await open(id);
      await page.locator('.editor-title-text').click();
      await page.locator('.editor-title-input').fill(typed);
      await page.keyboard.press('Enter');
      await page.locator('.editor-title-text').waitFor();
      expect(await page.locator('.editor-title-text').innerText()).toBe(shown ?? old);
      await until(async () => (await stored(id)).recording.title === (saved ?? old), 'the stored title');
    });

    it('refuses the 31st character, and keeps the field open on a taken title', async () => {
      await make('已被占用的标题', []);
      const id = await make('原来的标题', [{}]);
      const page = await open(id);
      await page.locator('.editor-title-text').click();
      const field = page.locator('.editor-title-input');
      await field.pressSequentially('一二三四五六七八九十'.repeat(3) + '多');
      expect(Array.from(await field.inputValue())).toHaveLength(30);
      await page.screenshot({ path: join(shots, 'editing-title-field.png'), clip: { x: 0, y: 0, width: 1100, height: 120 } });
      await field.fill('已被占用的标题');
      await page.keyboard.press('Enter');
      await until(async () => (await toast(page).count()) > 0, 'the toast');
      expect(await toast(page).innerText()).toBe('标题已存在：已被占用的标题');
      expect(await field.inputValue()).toBe('已被占用的标题');
      await until(() => field.evaluate((e) => e === document.activeElement), 'the focus back in the field');
      await page.keyboard.press('Escape');
      expect(await page.locator('.editor-title-text').innerText()).toBe('原来的标题');
      expect((await stored(id)).recording.title).toBe('原来的标题');
    });
  });

  describe('the step texts', () => {
    it('saves 800 ms after typing and shows the mark for 1.5 s', async () => {
      const id = await make('自动保存', [{ title: '一' }, { title: '二' }]);
      const page = await open(id);
      await pauseClock(page);
      await page.locator('.step-field-description').fill('写好的描述');
      await page.clock.runFor(790);
      expect((await stored(id)).steps[0].description).toBe('');
      await page.clock.runFor(20);
      await until(async () => (await stored(id)).steps[0].description === '写好的描述', 'the save');
      await until(async () => (await page.locator('.step-autosave-mark').innerText()).includes('已自动保存'), 'the mark');
      await page.clock.runFor(1_400);
      expect(await page.locator('.step-autosave-mark').innerText()).toContain('已自动保存');
      await page.clock.runFor(200);
      expect(await page.locator('.step-autosave-mark').innerText()).toBe('');
      await page.clock.resume();
    });

    it('a pending save is sent at once when another step is selected, or the page is left', async () => {
      const id = await make('立即保存', [{ title: '一' }, { title: '二' }]);
      const page = await open(id);
      await pauseClock(page);
      await page.locator('.step-field-description').fill('选别的步骤前');
      await row(page, 1).click();
      await until(async () => (await stored(id)).steps[0].description === '选别的步骤前', 'the save on selection');
      expect(await page.locator('.step-field-title').inputValue()).toBe('二');
      await page.locator('.step-field-title').fill('离开前');
      await page.locator('.editor-back-btn').click();
      await page.waitForURL(`${app!.origin}/`);
      await until(async () => (await stored(id)).steps[1].title === '离开前', 'the save on leaving');
      await page.clock.resume();
    });

    it('Ctrl+Z in the description edits the text; undo right after typing drops the unsaved title', async () => {
      const id = await make('撤销', [{ title: '最初' }]);
      const [stepId] = await stepIds(app!, id);
      await invoke(app!, 'update_step', { stepId, title: '存过的标题', description: '', actionType: 'click', tip: '' });
      const page = await open(id);
      const log = commandLog(page);
      await pauseClock(page);
      const description = page.locator('.step-field-description');
      await description.click();
      await page.keyboard.type('ab');
      await page.keyboard.press('Control+z');
      expect(await description.inputValue()).not.toBe('ab');
      expect(log.calls('edit_undo')).toHaveLength(0);
      await page.locator('.step-field-title').fill('没存的标题');
      await page.locator('.step-list-header').click();
      await page.keyboard.press('Control+z');
      await until(async () => (await toast(page).count()) > 0, 'the undo');
      expect(await toast(page).innerText()).toBe('已撤销，恢复到 1 个步骤');
      expect(await page.locator('.step-field-title').inputValue()).toBe('最初');
      await page.clock.runFor(2_000);
      expect(log.calls('update_step')).toHaveLength(0);
      expect((await stored(id)).steps[0].title).toBe('最初');
      log.stop();
      await page.clock.resume();
    });
  });

  describe('the variable mark', () => {
    it('takes the first free name, keeps it when unmarked and only typing steps have it', async () => {
      const id = await make('变量', [{ action_type: 'type' }, { action_type: 'type' }, { action_type: 'paste' }, { action_type: 'click' }]);
      const ids = await stepIds(app!, id);
      for (const [n, name] of [
        [1, 'param_1'],
        [2, 'param_3'],
      ] as const) {
        await invoke(app!, 'update_step', { stepId: ids[n], title: 't', description: '', actionType: 'type', tip: '', isVariable: true, paramName: name });
      }
      const page = await open(id);
      const pill = page.locator('.step-variable-pill');
      expect(await page.locator('.step-variable-hint').innerText()).toBe('把输入值标记为可变参数');
      await pill.click();
      expect(await page.locator('.step-param-name').inputValue()).toBe('param_2');
      expect(await page.locator('.step-variable-hint').innerText()).toBe('此输入在每次运行时会变化');
      await until(async () => (await stored(id)).steps[0].is_variable, 'the mark');
      await pill.click();
      await until(async () => !(await stored(id)).steps[0].is_variable, 'the unmark');
      expect((await stored(id)).steps[0].param_name).toBe('param_2');
      await pill.click();
      expect(await page.locator('.step-param-name').inputValue()).toBe('param_2');
      await page.locator('.step-param-name').fill('  order_id ');
      await page.locator('.step-field-title').click();
      expect(await page.locator('.step-param-name').inputValue()).toBe('order_id');
      await until(async () => (await stored(id)).steps[0].param_name === 'order_id', 'the name');
      await row(page, 3).click();
      expect(await pill.count()).toBe(0);
    });
  });

  describe('inserting and deleting steps', () => {
    it('inserts at the top, selects the new step and renumbers', async () => {
      const id = await make('插入', [{ title: '一' }, { title: '二' }]);
      const page = await open(id);
      await page.locator('.step-insert-point').first().hover();
      await page.locator('.step-insert-btn').first().click();
      await until(async () => (await page.locator('.step-item').count()) === 3, 'the new row');
      expect(await titles(page)).toEqual(['新步骤', '一', '二']);
      expect(await page.locator('.step-item-number').allInnerTexts()).toEqual(['1', '2', '3']);
      expect(await row(page, 0).getAttribute('class')).toContain('active');
      expect(await page.locator('.step-field-title').inputValue()).toBe('新步骤');
      const steps = (await stored(id)).steps;
      expect(steps.map((s) => [s.title, s.order_index])).toEqual([
        ['新步骤', 0],
        ['一', 1],
        ['二', 2],
      ]);
      expect(await page.locator('.step-insert-point').nth(2).getAttribute('data-tip')).toBe('在步骤 2 后面插入一个步骤');
    });

    it('the card deletes; the last selected step selects the one before, the only one none', async () => {
      const id = await make('删除', [{ title: '一' }, { title: '二' }]);
      const page = await open(id);
      const bin = async (n: number) => {
        await row(page, n).hover();
        await row(page, n).locator('.step-action-delete').click();
      };
      const card = page.locator('.step-delete-card');
      await row(page, 1).click();
      await bin(0);
      expect(await row(page, 0).getAttribute('class')).not.toContain('active');
      expect(await card.innerText()).toMatch(/删除步骤 1\s*一\s*取消\s*删除/);
      await page.locator('.step-delete-cancel').click();
      expect(await card.count()).toBe(0);
      await bin(1);
      await page.screenshot({ path: join(shots, 'editing-delete-card.png'), clip: { x: 0, y: 40, width: 700, height: 300 }, animations: 'disabled' });
      await page.locator('.editor-preview-body').click();
      expect(await card.count()).toBe(1);
      await page.locator('.step-delete-confirm').click();
      expect(await titles(page)).toEqual(['一']);
      expect(await row(page, 0).getAttribute('class')).toContain('active');
      await bin(0);
      await page.locator('.step-delete-confirm').click();
      expect(await page.locator('.editor-preview-body').innerText()).toBe('选择左侧步骤以编辑');
      await until(async () => (await stored(id)).steps.length === 0, 'the deletions');
    });

    it('a delete answered with an error brings the row back', async () => {
      const id = await make('删除失败', [{ title: '一' }, { title: '二' }]);
      const page = await open(id);
      const failed = await failCommand(page, 'delete_step', 'database is locked');
      await row(page, 0).hover();
      await row(page, 0).locator('.step-action-delete').click();
      await page.locator('.step-delete-confirm').click();
      await until(async () => (await toast(page).count()) > 0, 'the toast');
      expect(await toast(page).innerText()).toBe('删除步骤失败: database is locked');
      await until(async () => (await titles(page)).length === 2, 'the row back');
      expect(await titles(page)).toEqual(['一', '二']);
      await failed.restore();
    });
  });

  describe('pictures', () => {
    it('in the cropped view "✕" only hides the crop', async () => {
      const id = await make('裁剪图', [{ title: '有图', picture: shot, x: 400, y: 200, crop_w: 100, crop_h: 40 }]);
      const page = await open(id);
      await page.locator('.titlebar-view-segmented-btn', { hasText: '裁图' }).click();
      const asked: string[] = [];
      page.once('dialog', (d) => {
        asked.push(d.message());
        void d.accept();
      });
      await page.locator('.step-detail-image').hover();
      await page.locator('.screenshot-delete-btn').click();
      expect(asked).toEqual(['确定删除裁剪图？']);
      await page.locator('.step-upload-box').waitFor();
      await row(page, 0).locator('.step-item-thumb-empty').waitFor();
      await page.locator('.titlebar-view-segmented-btn', { hasText: '全图' }).click();
      await page.locator('.step-detail-image img').waitFor();
      expect((await stored(id)).steps[0].screenshot_base64).not.toBeNull();
      await page.locator('.titlebar-view-segmented-btn', { hasText: '裁图' }).click();
      // A reopened editor shows its steps first and its crops once they are cut.
      await open(id);
      await page.locator('.step-detail-image img').waitFor();
      await page.locator('.titlebar-view-segmented-btn', { hasText: '全图' }).click();
    });

    it('a chosen PNG is stored as JPEG; a text file named .png is refused unsent', async () => {
      const id = await make('上传', [{ title: '没有图' }]);
      const page = await open(id);
      const log = commandLog(page);
      const png = await page.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 64;
        c.height = 32;
        c.getContext('2d')!.fillRect(0, 0, 32, 32);
        return c.toDataURL('image/png').split(',')[1];
      });
      const choose = async (name: string, buffer: Buffer) => {
        const chooser = page.waitForEvent('filechooser');
        await page.locator('.step-upload-box').click();
        await (await chooser).setFiles({ name, mimeType: 'image/png', buffer });
      };
      expect(await page.locator('.step-upload-box input[type=file]').getAttribute('accept')).toBe('image/*');
      await choose('text.png', Buffer.from('only text'));
      await until(async () => (await toast(page).count()) > 0, 'the refusal');
      expect(await toast(page).innerText()).toBe('上传失败：不是可读取的图片');
      expect(log.calls('upload_step_screenshot')).toHaveLength(0);
      expect(await row(page, 0).locator('.step-item-thumb-empty').count()).toBe(1);
      await choose('picture.png', Buffer.from(png, 'base64'));
      await page.locator('.step-detail-image img').waitFor();
      // The row shows the stored picture's thumbnail, never enlarged.
      const first = await newThumbnail(page, 0);
      expect([first.width, first.height]).toEqual([64, 32]);
      // Another picture over it: a new thumbnail at a new address.
      const wide = await page.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 400;
        c.height = 100;
        c.getContext('2d')!.fillRect(0, 0, 400, 100);
        return c.toDataURL('image/png').split(',')[1];
      });
      page.once('dialog', (d) => void d.accept());
      await page.locator('.step-detail-image').hover();
      await page.locator('.screenshot-delete-btn').click();
      await row(page, 0).locator('.step-item-thumb-empty').waitFor();
      await choose('wide.png', Buffer.from(wide, 'base64'));
      const second = await newThumbnail(page, 0, first.src);
      expect([second.width, second.height]).toEqual([256, 64]);
      const saved = (await stored(id)).steps[0].screenshot_base64!;
      expect(Buffer.from(saved, 'base64').subarray(0, 3)).toEqual(Buffer.from([0xff, 0xd8, 0xff]));
      expect(log.calls('upload_step_screenshot')[0].args).toMatchObject({ isAfter: false, isMarked: false });
      log.stop();
    });

    it('bytes that are no picture are refused by the command and leave the undo count', async () => {
      const id = await make('坏字节', [{ title: '一' }]);
      const [stepId] = await stepIds(app!, id);
      const before = await undoCount(id);
      await expect(
        invoke(app!, 'upload_step_screenshot', { stepId, base64Data: Buffer.from('plain text').toString('base64'), isAfter: false, isMarked: false }),
      ).rejects.toThrow('Uploaded image is not a JPEG or PNG picture');
      expect(await undoCount(id)).toBe(before);
    });

    it('pasting by right click with only text on the clipboard changes nothing', async () => {
      const { page, context } = browser();
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app!.origin });
      const id = await make('粘贴', [{ title: '一' }]);
      await open(id);
      const log = commandLog(page);
      const lines: string[] = [];
      page.on('console', (m) => lines.push(m.text()));
      await page.evaluate(() => navigator.clipboard.writeText('只是文字'));
      await page.locator('.step-upload-box').click({ button: 'right' });
      await until(() => lines.includes('Clipboard read failed or no image'), 'the console line');
      expect(log.calls('upload_step_screenshot')).toHaveLength(0);
      expect(await page.locator('.step-upload-box').count()).toBe(1);
      log.stop();
    });
  });

  it('"另存为" opens the copy with its first step selected', async () => {
    const id = await make('原教程', [{ title: '一' }, { title: '二' }]);
    const page = await open(id);
    await row(page, 1).click();
    await pauseClock(page);
    await page.locator('.step-field-title').fill('复制前改的');
    await page.locator('.editor-save-as-btn').click();
    await page.waitForURL((u) => u.pathname.startsWith('/editor/') && !u.pathname.endsWith(id));
    await until(async () => (await page.locator('.editor-title-text').innerText()) === '原教程（副本）', 'the copy');
    expect(await toast(page).innerText()).toBe('已另存为副本，正在打开副本...');
    expect(await row(page, 0).getAttribute('class')).toContain('active');
    expect(await titles(page)).toEqual(['一', '复制前改的']);
    await page.clock.resume();
  });

  describe('undo and redo', () => {
    it('with no entries the button is dimmed, and Ctrl+Z still asks', async () => {
      const id = await make('空历史', [{ title: '一' }]);
      const page = await open(id);
      const undo = page.locator('.editor-undo-btn');
      expect(await undo.isDisabled()).toBe(true);
      expect(await undo.evaluate((e) => getComputedStyle(e).opacity)).toBe('0.55');
      await page.locator('.step-list-header').click();
      await page.keyboard.press('Control+z');
      await until(async () => (await toast(page).count()) > 0, 'the toast');
      expect(await toast(page).innerText()).toBe('没有可撤销的操作');
    });

    it('Ctrl+Z during an undo is ignored; redo brings the change back', async () => {
      const id = await make('连按', [{ title: '一' }]);
      const page = await open(id);
      await page.locator('.editor-title-text').click();
      await page.locator('.editor-title-input').fill('连按改过');
      await page.keyboard.press('Enter');
      await until(async () => !(await page.locator('.editor-undo-btn').isDisabled()), 'the undo entry');
      const log = commandLog(page);
      const hold = await holdCommand(page, 'edit_undo');
      await page.locator('.step-list-header').click();
      await page.keyboard.press('Control+z');
      await until(() => hold.count() === 1, 'the undo');
      expect(await page.locator('.editor-undo-btn .editor-spin').count()).toBe(1);
      await page.keyboard.press('Control+z');
      await hold.release();
      await until(async () => (await page.locator('.editor-title-text').innerText()) === '连按', 'the restored title');
      expect(log.calls('edit_undo')).toHaveLength(1);
      await page.keyboard.press('Control+Shift+z');
      await until(async () => (await page.locator('.editor-title-text').innerText()) === '连按改过', 'the redo');
      expect(await toast(page).innerText()).toBe('已恢复，1 个步骤');
      log.stop();
    });
  });

  describe('find and replace', () => {
    let id = '';
    beforeAll(async () => {
      id = await make('查找', [
        { title: '打开 Save 菜单', description: '然后 save 一次' },
        { title: '保存 save SAVE Save' },
        { title: '无关', description: '' },
        { title: '<img src=x onerror=alert(1)>' },
        ...Array.from({ length: 8 }, (_, i) => ({ title: `填充 ${i}` })),
      ]);
    });
    const panel = (page: Page) => page.locator('.find-replace-panel');
    const counter = (page: Page) => page.locator('.find-replace-counter').innerText();
    const selectedRow = (page: Page) => page.locator('.step-item.active .step-item-title').innerText();

    it('searches on Enter, moves with Enter and Shift+Enter, and highlights as text', async () => {
      const page = await open(id);
      const dialogs: string[] = [];
      page.on('dialog', (d) => {
        dialogs.push(d.message());
        void d.dismiss();
      });
      await page.keyboard.press('Control+f');
      const find = page.locator('.find-input');
      await until(() => find.evaluate((e) => e === document.activeElement), 'the focused field');
      expect(await counter(page)).toBe('回车搜索');
      await find.fill('save');
      expect(await counter(page)).toBe('回车搜索');
      await page.keyboard.press('Enter');
      expect(await counter(page)).toBe('1/3');
      await page.keyboard.press('Enter');
      expect(await counter(page)).toBe('2/3');
      await until(
        async () =>
          (await page.locator('.step-field-description').evaluate((e: HTMLTextAreaElement) => `${e.selectionStart},${e.selectionEnd}`)) === '3,7',
        'the occurrence selected in the description',
      );
      await page.keyboard.press('Enter');
      expect([await counter(page), await selectedRow(page)]).toEqual(['3/3', '保存 save SAVE Save']);
      expect(await page.locator('.step-item.active mark.find-hit').allInnerTexts()).toEqual(['save', 'SAVE', 'Save']);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Shift+Enter');
      expect(await counter(page)).toBe('3/3');
      await page.screenshot({ path: join(shots, 'editing-find-light.png') });

      await find.fill('img');
      await page.keyboard.press('Enter');
      expect(await counter(page)).toBe('1/1');
      const title = page.locator('.step-item.active .step-item-title');
      expect(await title.innerText()).toBe('<img src=x onerror=alert(1)>');
      expect(await title.locator('mark.find-hit').allInnerTexts()).toEqual(['img']);
      expect(await page.locator('.step-list img[src="x"]').count()).toBe(0);
      await find.fill('不存在的词');
      await page.keyboard.press('Enter');
      expect(await counter(page)).toBe('无结果');
      await page.keyboard.press('Escape');
      expect(await panel(page).count()).toBe(0);
      expect(await page.locator('mark.find-hit').count()).toBe(0);
      expect(dialogs).toEqual([]);
    });

    it('Ctrl+F with a word selected searches it; a long selection is cut to 80', async () => {
      const page = await open(id);
      await page.locator('.step-list-header').click();
      await page.evaluate(() => {
        const title = document.querySelectorAll('.step-item-title')[2];
        getSelection()!.selectAllChildren(title);
      });
      await page.keyboard.press('Control+f');
      expect(await page.locator('.find-input').inputValue()).toBe('无关');
      expect(await counter(page)).toBe('1/1');
      await page.keyboard.press('Escape');
      await page.evaluate(() => {
        const p = document.createElement('p');
        p.id = 'long-text';
        p.textContent = '长'.repeat(120);
        document.querySelector('.editor-preview-body')!.append(p);
        getSelection()!.selectAllChildren(p);
      });
      await page.keyboard.press('Control+h');
      expect(await page.locator('.find-input').inputValue()).toBe('长'.repeat(80));
      expect(await page.locator('.replace-input').count()).toBe(1);
      await page.keyboard.press('Escape');
    });

    it('replace all across cases is one change, and one undo reverts it', async () => {
      const other = await make('替换', [{ title: 'Abc abc ABC' }, { title: '其他', description: '无' }]);
      const page = await open(other);
      await page.locator('.step-list-header').click();
      await page.keyboard.press('Control+h');
      await page.locator('.find-input').fill('abc');
      await page.keyboard.press('Enter');
      await page.locator('.replace-input').fill('d');
      await page.screenshot({ path: join(shots, 'editing-replace-light.png') });
      const undoBefore = await undoCount(other);
      await page.keyboard.press('Enter');
      await until(async () => (await toast(page).count()) > 0, 'the toast');
      expect(await toast(page).innerText()).toBe('已替换 3 处（1 个步骤），Ctrl+Z 可整体撤销');
      expect(await titles(page)).toEqual(['d d d', '其他']);
      expect(await page.locator('.step-field-title').inputValue()).toBe('d d d');
      expect(await undoCount(other)).toBe(undoBefore + 1);
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+z');
      await until(async () => (await titles(page))[0] === 'Abc abc ABC', 'the undo');
      expect((await stored(other)).steps[0].title).toBe('Abc abc ABC');
    });

    it('a leading blank searches trimmed and replaces with it; an empty replacement deletes', async () => {
      const other = await make('空白', [{ title: 'a xy', description: 'xy 在前' }, { title: '没有' }]);
      const page = await open(other);
      await page.locator('.step-list-header').click();
      await page.keyboard.press('Control+h');
      await page.locator('.find-input').fill(' xy');
      await page.keyboard.press('Enter');
      expect(await counter(page)).toBe('1/2');
      await page.locator('.find-replace-all').click();
      await until(async () => (await toast(page).count()) > 0, 'the toast');
      expect(await toast(page).innerText()).toBe('已替换 1 处（1 个步骤），Ctrl+Z 可整体撤销');
      expect((await stored(other)).steps.map((s) => [s.title, s.description])).toEqual([
        ['a', 'xy 在前'],
        ['没有', ''],
      ]);
      await page.locator('.find-replace-all').click();
      await until(async () => (await toast(page).innerText()) === '没有找到可替换的内容', 'nothing to replace');
      await page.locator('.find-input').fill('   ');
      await page.locator('.find-replace-all').click();
      await until(async () => (await toast(page).innerText()) === '请先输入查找内容', 'the refusal');
    });

    it('the find panel in the dark variant', async () => {
      const { page } = browser();
      await openEditorDark(page, app!, id);
      await page.locator('.step-list-header').click();
      await page.keyboard.press('Control+h');
      await page.locator('.find-input').fill('save');
      await page.keyboard.press('Enter');
      await page.clock.runFor(100);
      await page.screenshot({ path: join(shots, 'editing-find-dark.png') });
      await page.keyboard.press('Escape');
      await page.goto(`${app!.origin}/settings`);
      await toggleDarkMode(page);
    });
  });
});
