import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  drawJpeg,
  GARBAGE,
  holdCommand,
  newThumbnail,
  openEditorDark,
  openEditorInPage,
  pictureFolder,
  pixelOf,
  saveRecording,
  stepIds,
  until,
} from './editor_fixtures';
import { commandLog, invoke } from './fixtures';
import { startApp, useBrowser } from './harness';

const app = await startApp();

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

const BOX_COLOUR = [220, 30, 150];
const BOX = `rgb(${BOX_COLOUR.join(',')})`;

// The size of a picture once it has been decoded: a busy machine can show the
// element before its data is read.
const naturalSize = (page: Page, selector: string) =>
  page.locator(selector).evaluate(async (img: HTMLImageElement) => {
    await img.decode().catch(() => undefined);
    return [img.naturalWidth, img.naturalHeight];
  });

describe.skipIf(!app)('the editor page', () => {
  const browser = useBrowser(app!);
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  // Recordings shared by the tests below.
  let mixed = '';
  let twelve = '';
  let empty = '';
  let single = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    const boxed = pictures.write(
      await drawJpeg(page, { width: 1920, height: 1080, boxes: [{ x: 450, y: 280, w: 100, h: 40, color: BOX }], label: 'A' }),
    );
    const blank = pictures.write(
      await drawJpeg(page, { width: 1920, height: 1080, blanks: [{ x: 1000, y: 500, w: 600, h: 400 }], label: 'B' }),
    );
    const garbage = pictures.write(GARBAGE);
    mixed = await saveRecording(app!, '混合录制', [
      { title: '点击保存', picture: boxed, x: 500, y: 300, crop_w: 100, crop_h: 40 },
      { title: '空白区域', picture: blank, x: 1300, y: 700, crop_w: 100, crop_h: 40 },
      { title: '坏图', picture: garbage, x: 500, y: 300, crop_w: 100, crop_h: 40 },
      { title: '丢失的图', picture: join(pictures.dir, 'gone.jpg'), action_type: 'type' },
      { title: '快捷键大写', picture: boxed, action_type: 'HOTKEY', x: 500, y: 300 },
      { title: '快捷键小写', picture: boxed, action_type: 'hotkey', x: 500, y: 300 },
    ]);
    const steps = [];
    for (let i = 0; i < 12; i++) {
      const x = 200 + ((i * 137) % 1500);
      const y = 150 + ((i * 89) % 800);
      const shot = pictures.write(
        await drawJpeg(page, {
          width: 1920,
          height: 1080,
          boxes: [{ x: x - 60, y: y - 18, w: 120, h: 36, color: `hsl(${i * 30}, 80%, 40%)` }],
          label: `第 ${i + 1} 张`,
        }),
      );
      steps.push({
        title: `第 ${i + 1} 步：打开设置里的第 ${i + 1} 项`,
        description: i % 3 === 0 ? '先找到菜单。\n然后点击它。' : '',
        tip: i % 4 === 1 ? '可以用快捷键代替' : '',
        picture: shot,
        x,
        y,
        crop_w: 120,
        crop_h: 36,
        action_type: i === 5 ? 'type' : 'click',
      });
    }
    twelve = await saveRecording(app!, '十二步的录制', steps);
    empty = await saveRecording(app!, '空录制', []);
    single = await saveRecording(app!, '一步', [{ title: '唯一一步', picture: boxed, x: 500, y: 300, crop_w: 100, crop_h: 40 }]);
  });

  const open = async (id: string) => {
    const { page } = browser();
    await page.goto(`${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    return page;
  };
  const row = (page: Page, n: number) => page.locator('.step-item').nth(n);

  it('shows the loading view with empty slots, then fills the slots', async () => {
    const { page } = browser();
    await page.goto(`${app!.origin}/`);
    const hold = await holdCommand(page, 'load_recording');
    await openEditorInPage(page, mixed);
    await until(() => hold.count() === 1, 'the load');
    await expect(page.locator('.editor-loading').innerText()).resolves.toContain('加载录制数据...');
    expect(await page.locator('.editor-loading .spinner').count()).toBe(1);
    expect(await page.locator('#titlebar-editor-left').innerHTML()).toBe('');
    expect(await page.locator('#titlebar-editor-actions').innerHTML()).toBe('');
    await hold.release();
    await page.locator('.editor-layout').waitFor();
    expect(await page.locator('#titlebar-editor-left').innerText()).toMatch(/返回\s*混合录制/);
    expect(await page.locator('#titlebar-editor-left .editor-back-btn').getAttribute('data-tip')).toBe('返回录制列表\n改动已自动保存');
    expect(await page.locator('#titlebar-editor-actions').innerText()).toMatch(/预览\s*全图\s*裁图/);
    expect(await page.locator('.titlebar-view-segmented-btn.active').innerText()).toBe('全图');
    // The first step is selected.
    expect(await row(page, 0).getAttribute('class')).toContain('active');
    expect(await page.locator('.step-list-header').innerText()).toBe('6 个步骤');
    await page.locator('.editor-back-btn').click();
    await page.waitForURL(`${app!.origin}/`);
  });

  it('a recording without steps', async () => {
    const page = await open(empty);
    expect(await page.locator('.step-list-header').innerText()).toBe('0 个步骤');
    expect(await page.locator('.step-item').count()).toBe(0);
    expect(await page.locator('.editor-preview-body').innerText()).toBe('选择左侧步骤以编辑');
    await page.locator('.editor-preview-btn').click();
    expect(await page.locator('.sop-preview').innerHTML()).toBe('');
  });

  it('rows, thumbnails and the detail picture by what each step has', async () => {
    const page = await open(mixed);
    // A missing file: the grey thumbnail with the action type.
    const missing = row(page, 3).locator('.step-item-thumb-empty');
    expect(await missing.innerText()).toBe('TYPE');
    // "HOTKEY" asks for an upload in the detail while its thumbnail shows the
    // picture; "hotkey" shows its picture.
    for (const { n, upload } of [
      { n: 4, upload: true },
      { n: 5, upload: false },
    ]) {
      // The rows show before the pictures, which lie outside the store here:
      // the detail waits for its picture, the row's thumbnail is the page's.
      await row(page, n).click();
      await page.locator('.step-detail-image--awaited').waitFor({ state: 'detached' });
      expect(await row(page, n).locator('.step-item-thumb img').count()).toBe(1);
      expect(await page.locator('.step-detail-image--empty').count()).toBe(upload ? 1 : 0);
      expect(await page.locator('.step-detail-image img').count()).toBe(upload ? 0 : 1);
    }
    expect(await page.locator('.step-detail-no-image-compact').count()).toBe(0);
    await row(page, 4).click();
    expect(await page.locator('.step-detail-no-image-compact').innerText()).toMatch(/HOTKEY\s*快捷键大写\s*点击或右键粘贴上传截图/);
    await row(page, 0).click();
    expect(await page.locator('.step-detail-image img').getAttribute('alt')).toBe('步骤 1 截图');
    // The full picture's frame: at most 747 px wide for 1920 x 1080.
    await until(async () => (await page.locator('.step-detail-image').evaluate((e) => getComputedStyle(e).maxWidth)) === '747px', 'the frame');
  });

  it('the cropped view: the box around the click, the blank area, the garbage file', async () => {
    const page = await open(mixed);
    const log = commandLog(page);
    await page.locator('.titlebar-view-segmented-btn', { hasText: '裁图' }).click();
    // The click step: 116 x 56 with the box's colour at its centre.
    await until(async () => (await page.locator('.step-detail-image img').count()) === 1, 'the crop');
    expect(await naturalSize(page, '.step-detail-image img')).toEqual([116, 56]);
    const [r, g, b] = await pixelOf(page, '.step-detail-image img', 58, 28);
    for (const [got, want] of [[r, BOX_COLOUR[0]], [g, BOX_COLOUR[1]], [b, BOX_COLOUR[2]]]) expect(Math.abs(got - want)).toBeLessThan(12);
    // The blank box falls back to the whole picture.
    await row(page, 1).click();
    await until(async () => (await naturalSize(page, '.step-detail-image img')).join('x') === '1920x1080', 'the whole picture');
    // The garbage file has no crop: the upload box.
    await row(page, 2).click();
    expect(await page.locator('.step-detail-image--empty').count()).toBe(1);
    expect(await row(page, 2).locator('.step-item-thumb-empty').count()).toBe(1);
    // A step's own switch: with mixed views the title bar keeps its value.
    await page.locator('.titlebar-view-segmented-btn', { hasText: '全图' }).click();
    await row(page, 0).click();
    await page.locator('.step-detail-image').hover();
    await page.locator('.step-detail-view-segmented button', { hasText: '裁图' }).click();
    expect(await page.locator('.titlebar-view-segmented-btn.active').innerText()).toBe('全图');
    expect(await naturalSize(page, '.step-detail-image img')).toEqual([116, 56]);
    const ids = await stepIds(app!, mixed);
    const expected = `{"stepViewCropped":{${ids.map((id, i) => `"${id}":${i === 0}`).join(',')}},"globalView":"full"}`;
    await until(async () => (await invoke(app!, 'editor_view_get', { recordingId: mixed })) === expected, 'the stored view');
    expect(await page.evaluate((id) => localStorage.getItem(`sarvik_view_${id}`), mixed)).toBe(expected);
    expect(log.calls('editor_view_set').at(-1)?.args).toEqual({ recordingId: mixed, value: expected });
    log.stop();
  });

  it('"裁图" stores the exact text, and a copy opens with the same steps cropped', async () => {
    const page = await open(twelve);
    await page.locator('.titlebar-view-segmented-btn', { hasText: '裁图' }).click();
    await page.locator('.step-detail-image').hover();
    await page.locator('.step-detail-view-segmented button', { hasText: '全图' }).click();
    const ids = await stepIds(app!, twelve);
    const expected = `{"stepViewCropped":{${ids.map((id, i) => `"${id}":${i !== 0}`).join(',')}},"globalView":"crop"}`;
    await until(async () => (await invoke(app!, 'editor_view_get', { recordingId: twelve })) === expected, 'the stored view');

    const copy = await invoke<string>(app!, 'duplicate_recording', { id: twelve });
    await open(copy);
    expect(await page.locator('.titlebar-view-segmented-btn.active').innerText()).toBe('裁图');
    expect(await naturalSize(page, '.step-detail-image img')).toEqual([1920, 1080]);
    await row(page, 1).click();
    expect(await naturalSize(page, '.step-detail-image img')).toEqual([136, 52]);
    // Restore the original for the pictures below.
    await open(twelve);
    await page.locator('.titlebar-view-segmented-btn', { hasText: '全图' }).click();
  });

  it('a view only in local storage reaches the database on the first load', async () => {
    const { page } = browser();
    const id = await saveRecording(app!, '只在本地', [{ title: '一', x: 1, y: 1 }]);
    const [stepId] = await stepIds(app!, id);
    const text = `{"stepViewCropped":{"${stepId}":true},"globalView":"crop"}`;
    await page.goto(`${app!.origin}/`);
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [`sarvik_view_${id}`, text]);
    expect(await invoke(app!, 'editor_view_get', { recordingId: id })).toBeNull();
    await open(id);
    await until(async () => (await invoke(app!, 'editor_view_get', { recordingId: id })) === text, 'the copy');
    expect(await page.locator('.titlebar-view-segmented-btn.active').innerText()).toBe('裁图');
  });

  it('a row click in the preview selects the step and scrolls to its block', async () => {
    const page = await open(twelve);
    await page.locator('.editor-preview-btn').click();
    expect(await page.locator('.editor-preview-btn').innerText()).toBe('退出预览');
    expect(await page.locator('.sop-step').count()).toBe(12);
    expect(await page.locator('.sop-preview hr').count()).toBe(11);
    const ids = await stepIds(app!, twelve);
    await row(page, 8).click();
    expect(await row(page, 8).getAttribute('class')).toContain('active');
    await until(async () => {
      const top = await page.locator(`#sop-step-${ids[8]}`).evaluate((e) => e.getBoundingClientRect().top);
      const body = await page.locator('.editor-preview-body').evaluate((e) => e.getBoundingClientRect().top);
      return Math.abs(top - body) < 20;
    }, 'the scroll');
    await page.screenshot({ path: join(shots, 'editor-preview.png'), animations: 'disabled' });
    await page.locator('.editor-preview-btn').click();
    expect(await page.locator('.sop-preview').count()).toBe(0);
  });

  it('the lightbox steps through the pictures and closes', async () => {
    const page = await open(mixed);
    await page.locator('.step-detail-image img').click();
    const footer = page.locator('.lightbox-footer');
    expect(await footer.innerText()).toBe('1 / 6');
    expect(await page.locator('.lightbox-image').getAttribute('alt')).toBe('步骤 1');
    expect(await page.locator('.lightbox-prev').isDisabled()).toBe(true);
    await page.keyboard.press('ArrowLeft');
    expect(await footer.innerText()).toBe('1 / 6');
    await page.locator('.lightbox-next').click();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    // The missing picture: nothing shown, the lightbox stays.
    expect(await footer.innerText()).toBe('4 / 6');
    expect(await page.locator('.lightbox-image').count()).toBe(0);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await footer.innerText()).toBe('6 / 6');
    expect(await page.locator('.lightbox-next').isDisabled()).toBe(true);
    // A click on the picture keeps it open; one beside it closes.
    await page.locator('.lightbox-image').click();
    expect(await page.locator('.lightbox-overlay').count()).toBe(1);
    await page.mouse.click(10, 760);
    expect(await page.locator('.lightbox-overlay').count()).toBe(0);
    await page.locator('.step-detail-image img').click();
    await page.keyboard.press('Escape');
    expect(await page.locator('.lightbox-overlay').count()).toBe(0);

    await open(single);
    await page.locator('.step-detail-image img').click();
    expect(await page.locator('.lightbox-nav').count()).toBe(0);
    await page.keyboard.press('ArrowRight');
    expect(await footer.innerText()).toBe('1 / 1');
    await page.keyboard.press('Escape');
  });

  it('a recording that is not there: the error and the way back', async () => {
    const page = browser().page;
    await page.goto(`${app!.origin}/editor/no-such-id`);
    const view = page.locator('.editor-load-error');
    await view.waitFor();
    const error = await invoke(app!, 'load_recording', { id: 'no-such-id' }).then(
      () => '',
      (e: Error) => e.message,
    );
    expect(error).toMatch(/^Recording not found: /);
    expect(await view.locator('p').innerText()).toBe(`加载失败：${error}`);
    expect(await page.locator('#titlebar-editor-left').innerHTML()).toBe('');
    const back = view.locator('button');
    expect(await back.innerText()).toBe('返回 Dashboard');
    expect(await back.getAttribute('data-tip')).toBe('返回录制列表');
    await back.click();
    await page.waitForURL(`${app!.origin}/`);
  });

  it('pictures of the screenshot store come by the picture route, apart from the steps', async () => {
    const { page } = browser();
    const store = pictureFolder(app!, true);
    try {
      const colours = ['rgb(220,30,150)', 'rgb(30,160,60)', 'rgb(40,60,220)'];
      const steps = [];
      for (const [i, color] of colours.entries()) {
        const shot = store.write(
          await drawJpeg(page, { width: 1920, height: 1080, boxes: [{ x: 450, y: 280, w: 100, h: 40, color }], label: `S${i}` }),
        );
        steps.push({ title: `库中第 ${i + 1} 步`, picture: shot, x: 500, y: 300, crop_w: 100, crop_h: 40 });
      }
      const id = await saveRecording(app!, '截图库中的录制', steps);
      await page.goto(`${app!.origin}/`);
      const log = commandLog(page);
      const pictureRequests: string[] = [];
      const thumbnailRequests = new Set<string>();
      const onRequest = (r: { url(): string }) => {
        if (!r.url().includes('/ipc/picture')) return;
        const query = new URL(r.url()).searchParams;
        if (query.get('size') === 'thumbnail') thumbnailRequests.add(query.get('step') ?? '');
        else pictureRequests.push(query.get('step') ?? '');
      };
      page.on('request', onRequest);
      await openEditorInPage(page, id);
      await page.locator('.editor-layout').waitFor();
      const boxAt = async (n: number) => {
        await row(page, n).click();
        await until(async () => (await naturalSize(page, '.step-detail-image img')).join('x') === '1920x1080', `picture ${n + 1}`);
        return pixelOf(page, '.step-detail-image img', 500, 300);
      };
      for (const [n, colour] of colours.entries()) {
        const want = colour.match(/\d+/g)!.map(Number);
        const got = await boxAt(n);
        for (let c = 0; c < 3; c++) expect(Math.abs(got[c] - want[c])).toBeLessThan(12);
      }
      // Every row shows the route's small copy of its picture, loaded by its
      // address, and the crops are made from the full pictures.
      for (const n of colours.keys()) {
        const thumbnail = await newThumbnail(page, n);
        expect([thumbnail.width, thumbnail.height]).toEqual([144, 81]);
      }
      await page.locator('.titlebar-view-segmented-btn', { hasText: '裁图' }).click();
      await row(page, 1).click();
      await until(async () => (await naturalSize(page, '.step-detail-image img')).join('x') === '116x56', 'the crop');
      const ids = await stepIds(app!, id);
      expect([...pictureRequests].sort()).toEqual([...ids].sort());
      expect([...thumbnailRequests].sort()).toEqual([...ids].sort());
      // The steps came once without any picture; no picture came inside a reply.
      expect(log.calls('load_recording').map((c) => c.args)).toEqual([{ id, screenshotOnly: true, noPictures: true }]);
      page.off('request', onRequest);
      log.stop();
    } finally {
      store.remove();
    }
  });

  it('a second recording opened while the first loads wins', async () => {
    const { page } = browser();
    await page.goto(`${app!.origin}/`);
    const hold = await holdCommand(page, 'load_recording', (args) => args.id === mixed);
    await openEditorInPage(page, mixed);
    await until(() => hold.count() === 1, 'the first load');
    await openEditorInPage(page, twelve);
    await page.locator('.editor-layout').waitFor();
    await hold.release();
    await new Promise((r) => setTimeout(r, 500));
    expect(await page.locator('.editor-title-text').innerText()).toBe('十二步的录制');
    expect(await page.locator('.step-item').count()).toBe(12);
  });

  it('step texts that look like markup show as text everywhere', async () => {
    const { page } = browser();
    const dialogs: string[] = [];
    const onDialog = (d: { message(): string; dismiss(): Promise<void> }) => {
      dialogs.push(d.message());
      void d.dismiss();
    };
    page.on('dialog', onDialog);
    const id = await saveRecording(app!, '<b>标题</b>', [
      { title: '<img src=x onerror=alert(1)>', description: '<b>x</b>', tip: '<i>t</i>' },
    ]);
    await open(id);
    expect(await page.locator('.step-item-title').innerText()).toBe('<img src=x onerror=alert(1)>');
    expect(await page.locator('.step-detail-no-image-compact').innerText()).toContain('<img src=x onerror=alert(1)>');
    expect(await page.locator('.editor-title-text').innerText()).toBe('<b>标题</b>');
    await page.locator('.editor-preview-btn').click();
    expect(await page.locator('.sop-step-title').innerText()).toBe('<img src=x onerror=alert(1)>');
    expect(await page.locator('.sop-step-desc').innerText()).toBe('<b>x</b>');
    expect(await page.locator('.sop-step-tip').innerText()).toBe('提示：<i>t</i>');
    expect(await page.locator('.app-body img[src="x"], .sop-step-desc b, .titlebar b').count()).toBe(0);
    await new Promise((r) => setTimeout(r, 300));
    page.off('dialog', onDialog);
    expect(dialogs).toEqual([]);
  });

  it('pictures of a 12-step recording to look at', async () => {
    const page = await open(twelve);
    // Once every thumbnail in sight has been drawn.
    const shot = async (name: string) => {
      await until(
        () =>
          page.evaluate(() =>
            Array.from(document.querySelectorAll<HTMLImageElement>('.step-item-thumb img, .step-detail-image img')).every(
              (img) => img.getBoundingClientRect().top > innerHeight || (img.complete && img.naturalWidth > 0),
            ),
          ),
        'the thumbnails',
      );
      // Loaded is not yet drawn: the pictures decode apart from the page.
      await page.evaluate(() =>
        Promise.all(Array.from(document.querySelectorAll<HTMLImageElement>('.step-item-thumb img, .step-detail-image img')).map((img) => img.decode().catch(() => {}))),
      );
      await page.screenshot({ path: join(shots, name), animations: 'disabled' });
    };
    await row(page, 2).click();
    await shot('editor-full-light.png');
    await page.locator('.titlebar-view-segmented-btn', { hasText: '裁图' }).click();
    await page.locator('.step-detail-image').hover();
    await shot('editor-cropped-light.png');
    await page.locator('.step-detail-image img').click();
    await shot('editor-lightbox.png');
    await page.keyboard.press('Escape');
    // The dark variant is switched in the settings and kept by the shell.
    await openEditorDark(page, app!, twelve);
    await row(page, 2).click();
    await shot('editor-cropped-dark.png');
    await page.locator('.titlebar-view-segmented-btn', { hasText: '全图' }).click();
    await shot('editor-full-dark.png');
  });
});
