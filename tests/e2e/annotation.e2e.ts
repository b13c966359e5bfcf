// The annotation dialog over the editor page: marks burnt into the stored
// picture, undo of the stored change, the two crop modes, Escape, a failed
// save; with pictures of the dialog at 1100 x 780 for a person to look at.

import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { drawJpeg, loadedThumbnail, meanDiff, newThumbnail, pictureFolder, saveRecording, stepIds, until } from './editor_fixtures';
import { commandLog, failCommand, invoke } from './fixtures';
import { startApp, useBrowser } from './harness';

const app = await startApp();

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

const W = 1920;
const H = 1080;
const PHONE = { x: 30, y: 40, w: 520, h: 90 };

interface StoredStep {
  id: string;
  screenshot_path: string;
  screenshot_base64: string | null;
  x: number | null;
  y: number | null;
  crop_w: number | null;
  crop_h: number | null;
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

async function storedStep(recordingId: string, n = 0): Promise<StoredStep> {
  const loaded = await invoke<{ steps: StoredStep[] }>(app!, 'load_recording', { id: recordingId });
  return loaded.steps[n];
}

function sizeOf(page: Page, base64: string): Promise<[number, number]> {
  return page.evaluate(async (b64) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]));
    return [bitmap.width, bitmap.height] as [number, number];
  }, base64);
}

describe.skipIf(!app)('the annotation dialog', () => {
  const browser = useBrowser(app!);
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let shot = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    // The label at the top left plays the phone number to be hidden.
    shot = pictures.write(
      await drawJpeg(page, { width: W, height: H, boxes: [{ x: 900, y: 500, w: 160, h: 60, color: 'rgb(40,120,220)' }], label: '13800138000' }),
    );
  });

  const recording = (title: string) =>
    saveRecording(app!, title, [{ title: '点击保存', picture: shot, x: 980, y: 530, crop_w: 160, crop_h: 60 }]);

  const open = async (id: string) => {
    const { page } = browser();
    await page.goto(`${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    return page;
  };

  const openDialog = async (page: Page) => {
    await page.locator('.step-detail-image').hover();
    await page.locator('.screenshot-annotate-btn').click();
    await page.locator('.annotation-overlay').waitFor();
    // The picture is drawn once it has loaded.
    await until(async () => (await page.locator('.annotation-overlay canvas').evaluate((c: HTMLCanvasElement) => c.width)) === W, 'the picture');
  };

  // A point of the picture as a point on the screen.
  const at = async (page: Page, x: number, y: number) => {
    const box = (await page.locator('.annotation-overlay canvas').boundingBox())!;
    return { x: box.x + (x * box.width) / W, y: box.y + (y * box.height) / H };
  };
  const dragOn = async (page: Page, from: [number, number], to: [number, number]) => {
    const a = await at(page, ...from);
    const b = await at(page, ...to);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 3 });
    await page.mouse.move(b.x, b.y, { steps: 3 });
    await page.mouse.up();
  };
  const tool = (page: Page, id: string) => page.locator(`.annotation-tool[data-tool="${id}"]`).click();
  const toast = (page: Page) => page.locator('.editor-toast').innerText();

  it('"标注" on a step that has lost its picture opens nothing', async () => {
    const page = await open(await recording('没有图了'));
    await page.locator('.step-detail-image').hover();
    await page.screenshot({ path: join(shots, 'annotation-button.png') });
    // The picture is deleted and "标注" pressed before the page has drawn
    // the change: the press goes by the step as stored now.
    await page.evaluate(() => {
      window.confirm = () => true;
      const annotate = document.querySelector<HTMLButtonElement>('.screenshot-annotate-btn')!;
      document.querySelector<HTMLButtonElement>('.screenshot-delete-btn')!.click();
      annotate.click();
    });
    await until(async () => (await page.locator('.editor-toast').count()) === 1, 'the toast');
    expect(await toast(page)).toContain('该步骤没有可标注的截图');
    expect(await page.locator('.annotation-overlay').count()).toBe(0);
  });

  it('four marks burnt into a new JPEG; one undo brings the old picture back', async () => {
    const id = await recording('四种标注');
    const before = await storedStep(id);
    const page = await open(id);
    await openDialog(page);
    // The press on "标注" did not reach the picture under it.
    expect(await page.locator('.lightbox-overlay').count()).toBe(0);
    expect(await page.locator('.annotation-tool').evaluateAll((b) => b.map((e) => e.getAttribute('data-tip')))).toEqual([
      '选择\n点选已画好的标注，再拖动调整位置',
      '文字\n在图上点一下，输入要写的说明文字',
      '高亮\n拖出半透明色块强调某块区域，底下的内容仍看得见',
      '箭头\n从起点拖到终点，指向要操作的位置',
      '模糊\n把要遮住的区域涂成马赛克，用来给敏感信息打码',
      '裁剪\n框出要保留的区域，点「应用裁剪」后其余部分被裁掉',
      '删除标注\n点一下要删的那条标注就删掉，可以连续删',
    ]);

    await tool(page, 'highlight');
    await dragOn(page, [700, 300], [1000, 450]);
    await page.screenshot({ path: join(shots, 'annotation-highlight.png') });
    await tool(page, 'arrow');
    await dragOn(page, [1200, 750], [1500, 550]);
    await page.screenshot({ path: join(shots, 'annotation-arrow.png') });
    await tool(page, 'blur');
    await dragOn(page, [PHONE.x, PHONE.y], [PHONE.x + PHONE.w, PHONE.y + PHONE.h]);
    await page.screenshot({ path: join(shots, 'annotation-blur.png') });
    await tool(page, 'text');
    const p = await at(page, 600, 850);
    await page.mouse.click(p.x, p.y);
    const input = page.locator('.annotation-text-popover input');
    expect(await input.getAttribute('placeholder')).toBe('输入文字');
    expect(await input.evaluate((e) => e === document.activeElement)).toBe(true);
    await page.keyboard.type('  点这里保存  ');
    await page.screenshot({ path: join(shots, 'annotation-text-input.png') });
    await page.keyboard.press('Enter');
    // Selected with the select tool, the text shows its frame.
    await tool(page, 'select');
    const onText = await at(page, 650, 860);
    await page.mouse.click(onText.x, onText.y);
    await page.screenshot({ path: join(shots, 'annotation-text.png') });

    const log = commandLog(page);
    await page.locator('.annotation-save-btn').click();
    await until(async () => (await page.locator('.editor-toast').count()) === 1, 'the toast');
    expect(await toast(page)).toContain('标注已保存');
    expect(log.names((c) => c === 'save_step_screenshot_full' || c === 'update_step_crop')).toEqual(['save_step_screenshot_full']);
    expect(await page.locator('.annotation-overlay').count()).toBe(0);

    const after = await storedStep(id);
    expect(after.screenshot_path).not.toBe(before.screenshot_path);
    expect(after.screenshot_path.endsWith('.jpg')).toBe(true);
    expect([...readFileSync(after.screenshot_path).subarray(0, 3)]).toEqual([0xff, 0xd8, 0xff]);
    expect(await sizeOf(page, after.screenshot_base64!)).toEqual([W, H]);
    const diff = (box: Box) => meanDiff(page, before.screenshot_base64!, after.screenshot_base64!, box);
    // Inside each mark the picture changed; far from them only the JPEG noise.
    expect(await diff({ x: 720, y: 320, w: 260, h: 110 })).toBeGreaterThan(8);
    expect(await diff({ x: 1340, y: 640, w: 20, h: 20 })).toBeGreaterThan(8);
    expect(await diff({ x: PHONE.x, y: PHONE.y, w: PHONE.w, h: PHONE.h })).toBeGreaterThan(8);
    expect(await diff({ x: 605, y: 855, w: 100, h: 20 })).toBeGreaterThan(8);
    expect(await diff({ x: 1600, y: 880, w: 300, h: 180 })).toBeLessThan(3);
    expect(await diff({ x: 40, y: 600, w: 300, h: 200 })).toBeLessThan(3);

    await page.locator('.editor-undo-btn').click();
    await until(async () => (await storedStep(id)).screenshot_path === before.screenshot_path, 'the undo');
    expect((await storedStep(id)).screenshot_base64).toBe(before.screenshot_base64);
    log.stop();
  });

  it('deleting, undo and redo in the dialog, moving a mark and the Delete key', async () => {
    const id = await recording('撤销与移动');
    const before = await storedStep(id);
    const page = await open(id);
    await openDialog(page);
    const [undo, redo] = [page.locator('.annotation-history-btn').nth(0), page.locator('.annotation-history-btn').nth(1)];
    expect(await undo.getAttribute('data-tip')).toBe('撤销上一步');
    expect(await redo.getAttribute('data-tip')).toBe('重做（撤销多了往回走）');
    expect([await undo.isDisabled(), await redo.isDisabled()]).toEqual([true, true]);
    await tool(page, 'highlight');
    await dragOn(page, [200, 600], [500, 800]);
    await tool(page, 'delete');
    const onMark = await at(page, 350, 700);
    await page.mouse.click(onMark.x, onMark.y);
    await undo.click();
    await redo.click();
    expect([await undo.isDisabled(), await redo.isDisabled()]).toEqual([false, true]);
    await undo.click();
    // Moved by the select tool, 1000 right and 400 up.
    await tool(page, 'select');
    await dragOn(page, [350, 700], [1350, 300]);
    // A new mark is selected: the Delete key removes it.
    await tool(page, 'highlight');
    await dragOn(page, [600, 850], [800, 950]);
    await page.keyboard.press('Delete');
    await page.locator('.annotation-save-btn').click();
    await until(async () => (await page.locator('.editor-toast').count()) === 1, 'the toast');
    const after = await storedStep(id);
    const diff = (box: Box) => meanDiff(page, before.screenshot_base64!, after.screenshot_base64!, box);
    expect(await diff({ x: 1220, y: 220, w: 260, h: 160 })).toBeGreaterThan(8);
    expect(await diff({ x: 220, y: 620, w: 260, h: 160 })).toBeLessThan(3);
    expect(await diff({ x: 610, y: 860, w: 180, h: 80 })).toBeLessThan(3);
  });

  it('a crop in the full view makes the cut-out the picture and clears the point and the crop', async () => {
    const id = await recording('全图裁剪');
    const page = await open(id);
    // The picture lies outside the screenshot store: the row shows the
    // page's own copy until the cut-out is stored.
    await until(async () => (await loadedThumbnail(page, 0))?.src.startsWith('data:') === true, 'the thumbnail');
    await openDialog(page);
    await tool(page, 'crop');
    // The selection starts at the crop view's box: 176 x 76 around the click.
    await page.screenshot({ path: join(shots, 'annotation-crop-start.png') });
    await dragOn(page, [892, 492], [400, 200]);
    await dragOn(page, [1068, 568], [1300, 700]);
    await page.screenshot({ path: join(shots, 'annotation-crop.png') });
    await page.locator('.annotation-crop-apply-btn').click();
    await until(async () => (await page.locator('.editor-toast').count()) === 1, 'the toast');
    expect(await toast(page)).toContain('标注已保存');
    const after = await storedStep(id);
    expect([after.x, after.y, after.crop_w, after.crop_h]).toEqual([null, null, null, null]);
    const size = await sizeOf(page, after.screenshot_base64!);
    // Dragged through the display scale: within a pixel or two of 900 x 500.
    expect(Math.abs(size[0] - 900)).toBeLessThanOrEqual(2);
    expect(Math.abs(size[1] - 500)).toBeLessThanOrEqual(2);
    // The row's thumbnail is the cut-out's: 144 wide, of its aspect.
    const thumbnail = await newThumbnail(page, 0);
    expect(thumbnail.width).toBe(144);
    expect(Math.abs(thumbnail.height - (144 * size[1]) / size[0])).toBeLessThanOrEqual(1);
  });

  it('a crop in the crop view stores the anchor, and the crop view shows the selection', async () => {
    const id = await recording('裁图裁剪');
    const page = await open(id);
    await page.locator('.step-detail-image').hover();
    await page.locator('.step-detail-view-segmented button', { hasText: '裁图' }).click();
    await until(async () => (await page.locator('.step-detail-image img').evaluate((i: HTMLImageElement) => i.naturalWidth)) === 176, 'the crop');
    await openDialog(page);
    await tool(page, 'crop');
    // Moved by the inside and widened by the east edge.
    await dragOn(page, [980, 530], [780, 430]);
    await dragOn(page, [868, 430], [1068, 430]);
    const log = commandLog(page);
    await page.locator('.annotation-crop-apply-btn').click();
    await until(async () => (await page.locator('.editor-toast').count()) === 1, 'the toast');
    expect(await toast(page)).toContain('标注已保存');
    expect(log.names((c) => c === 'save_step_screenshot_full' || c === 'update_step_crop')).toEqual([
      'save_step_screenshot_full',
      'update_step_crop',
    ]);
    const after = await storedStep(id);
    const [update] = log.calls('update_step_crop');
    expect(update.args).toMatchObject({ x: after.x, y: after.y, cropW: after.crop_w, cropH: after.crop_h });
    // The stored picture is still the whole one; the crop view shows a box
    // of the selection's size, within the pixel that dragging at the display
    // scale leaves open.
    expect(await sizeOf(page, after.screenshot_base64!)).toEqual([W, H]);
    await until(async () => (await page.locator('.step-detail-image img').evaluate((i: HTMLImageElement) => i.naturalWidth)) !== 176, 'the new crop');
    const shown = await page.locator('.step-detail-image img').evaluate((i: HTMLImageElement) => [i.naturalWidth, i.naturalHeight]);
    expect(Math.abs(shown[0] - 376)).toBeLessThanOrEqual(2);
    expect(Math.abs(shown[1] - 76)).toBeLessThanOrEqual(2);
    log.stop();
  });

  it('Escape with nothing pending closes without storing anything', async () => {
    const id = await recording('按 Esc');
    const page = await open(id);
    const sizes = await invoke<{ undo: number }>(app!, 'edit_history_sizes', { recordingId: id });
    await openDialog(page);
    await tool(page, 'highlight');
    await dragOn(page, [100, 600], [400, 800]);
    const log = commandLog(page);
    await page.keyboard.press('Escape');
    await page.locator('.annotation-overlay').waitFor({ state: 'detached' });
    expect(log.names((c) => c === 'save_step_screenshot_full' || c === 'update_step_crop')).toEqual([]);
    expect(await invoke<{ undo: number }>(app!, 'edit_history_sizes', { recordingId: id })).toEqual(sizes);
    log.stop();
  });

  it('a save whose crop command fails says so and shows what is stored', async () => {
    const id = await recording('保存失败');
    const page = await open(id);
    await page.locator('.step-detail-image').hover();
    await page.locator('.step-detail-view-segmented button', { hasText: '裁图' }).click();
    await openDialog(page);
    await tool(page, 'crop');
    await dragOn(page, [980, 530], [880, 530]);
    const failed = await failCommand(page, 'update_step_crop', 'database is locked');
    const log = commandLog(page);
    await page.locator('.annotation-save-btn').click();
    await until(async () => (await page.locator('.editor-toast').count()) === 1, 'the toast');
    expect(await toast(page)).toContain('保存标注失败');
    await log.waitFor('load_recording');
    expect(log.names((c) => ['save_step_screenshot_full', 'update_step_crop', 'load_recording'].includes(c))).toEqual([
      'save_step_screenshot_full',
      'update_step_crop',
      'load_recording',
    ]);
    // The marked picture is stored; the page shows it with the old crop.
    const [stepId] = await stepIds(app!, id);
    expect((await storedStep(id)).id).toBe(stepId);
    expect((await storedStep(id)).crop_w).toBe(160);
    expect(failed.count()).toBe(1);
    await failed.restore();
    log.stop();
  });
});
