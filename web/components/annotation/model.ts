// The marks of the annotation dialog, its tools and pen settings, and the
// rules that turn sizes given for a 1080-line picture or for the screen into
// picture pixels. Everything the dialog keeps is in the picture's own pixels.

export type AnnotationType = 'highlight' | 'arrow' | 'blur' | 'text';

export interface Annotation {
  id: string;
  type: AnnotationType;
  // Top left of a box or text; the start of an arrow.
  x: number;
  y: number;
  // The box of a highlight or blur; for text, measured whenever it is drawn.
  width?: number;
  height?: number;
  // The head of an arrow.
  endX?: number;
  endY?: number;
  color?: string;
  strokeWidth?: number;
  content?: string;
  fontSize?: number;
}

export interface AnnotationResult {
  // The whole picture with every mark burnt in, as a PNG data URL.
  full?: string;
  anchor: CropAnchor | null;
  // The crop selection cut out of `full`, as a JPEG data URL.
  cropped?: string;
}

export interface CropAnchor {
  x: number;
  y: number;
  cropW: number;
  cropH: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export type ToolId = 'select' | 'text' | 'highlight' | 'arrow' | 'blur' | 'crop' | 'delete';

export interface Tool {
  id: ToolId;
  label: string;
  icon: string;
  hint: string;
}

export const TOOLS: readonly Tool[] = [
  { id: 'select', label: '选择', icon: '⇲', hint: '点选已画好的标注，再拖动调整位置' },
  { id: 'text', label: '文字', icon: 'T', hint: '在图上点一下，输入要写的说明文字' },
  { id: 'highlight', label: '高亮', icon: '□', hint: '拖出半透明色块强调某块区域，底下的内容仍看得见' },
  { id: 'arrow', label: '箭头', icon: '↗', hint: '从起点拖到终点，指向要操作的位置' },
  { id: 'blur', label: '模糊', icon: '▦', hint: '把要遮住的区域涂成马赛克，用来给敏感信息打码' },
  { id: 'crop', label: '裁剪', icon: '⌗', hint: '框出要保留的区域，点「应用裁剪」后其余部分被裁掉' },
  { id: 'delete', label: '删除标注', icon: '✕', hint: '点一下要删的那条标注就删掉，可以连续删' },
];

export const COLORS = ['#FF4235', '#FF6B35', '#FFC107', '#4CAF50', '#2196F3', '#9C27B0', '#FFFFFF', '#24292E'] as const;
export const STROKE_WIDTHS = [
  { label: 'S', value: 2 },
  { label: 'M', value: 4 },
  { label: 'L', value: 6 },
  { label: 'XL', value: 10 },
] as const;
export const FONT_SIZES = [14, 20, 24, 28, 36, 48] as const;

export const DEFAULT_COLOR = '#FF4235';
export const INITIAL_STROKE_WIDTH = 4;
export const DEFAULT_FONT_SIZE = 24;
// Line widths of marks that carry none, at 1080 lines.
export const DEFAULT_STROKE: Record<AnnotationType, number> = { highlight: 2, arrow: 3, blur: 1, text: 0 };

// Screen pixels.
export const TOOLBAR_HEIGHT = 56;
export const FREE_MARGIN = 40;
export const BOX_HIT_TOLERANCE = 8;
export const ARROW_HIT_TOLERANCE = 12;
export const CROP_CORNER_TOLERANCE = 16;
export const CROP_EDGE_TOLERANCE = 14;
export const HANDLE_RADIUS = 5;
export const SELECTION_GAP = 4;
export const TEXT_MARKER_ARM = 10;
export const TEXT_INPUT_ROOM = { right: 260, below: 100 };

// Picture pixels.
export const MIN_CROP = 20;
export const MIN_BOX_SIDE = 5;
export const MIN_ARROW_LENGTH = 10;
// Text that cannot be measured still gets a box to be hit by.
export const UNMEASURED_TEXT = { width: 80, height: 28 };

export const HISTORY_LIMIT = 20;
export const CROPPED_JPEG_QUALITY = 0.92;

// Sizes given for 1080 lines are multiplied by this, so a mark looks the same
// on a small and on a large screenshot.
export function pictureFactor(height: number | null | undefined): number {
  return typeof height === 'number' && Number.isFinite(height) && height > 0 ? height / 1080 : 1;
}

export interface Size {
  width: number;
  height: number;
}

// The canvas area before a size observer reports it: the window less the
// tool bar and the margin on every side.
export function freeAreaOfWindow(innerWidth: number, innerHeight: number): Size {
  return {
    width: Math.max(0, innerWidth - 2 * FREE_MARGIN),
    height: Math.max(0, innerHeight - TOOLBAR_HEIGHT - 2 * FREE_MARGIN),
  };
}

// The picture is shown at natural size or smaller, never enlarged.
export function displayScale(free: Size | null, picture: Size | null): number {
  if (!free || !picture || !(picture.width > 0) || !(picture.height > 0)) return 1;
  return Math.min(free.width / picture.width, free.height / picture.height, 1);
}

// A tolerance in screen pixels as picture pixels, never under one pixel.
export function pictureTolerance(screenPx: number, scale: number): number {
  return scale > 0 ? Math.max(screenPx / scale, 1) : screenPx;
}

// A pointer position inside a canvas element in picture pixels, by the ratio
// of the canvas's pixel size to its displayed size.
export function pointerToPicture(
  clientX: number,
  clientY: number,
  shown: { left: number; top: number; width: number; height: number },
  canvas: Size,
): Point {
  const rx = shown.width > 0 ? canvas.width / shown.width : 1;
  const ry = shown.height > 0 ? canvas.height / shown.height : 1;
  return { x: (clientX - shown.left) * rx, y: (clientY - shown.top) * ry };
}

export const newAnnotationId = (now = Date.now()) => `a_${now}`;
