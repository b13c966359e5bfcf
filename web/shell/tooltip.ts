// Placement rules of the shell's tips, kept apart from the DOM listeners so
// they can be checked on plain numbers.

export type TipPlacement = 'top' | 'bottom';

export const TIP_GAP = 8;
export const TIP_EDGE = 8;
const TOP_THRESHOLD = 100;
const SCROLL_TOP_THRESHOLD = 140;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface TipAnchor {
  placement: TipPlacement;
  x: number;
  y: number;
}

// Above the element when there is room under the window's top, else below.
// Inside a scrolling area the room needed is larger, since the area's own
// header tends to sit there.
export function anchorTip(box: Box, inScrollArea: boolean): TipAnchor {
  const threshold = inScrollArea ? SCROLL_TOP_THRESHOLD : TOP_THRESHOLD;
  const x = box.left + box.width / 2;
  if (box.top > threshold) return { placement: 'top', x, y: box.top - TIP_GAP };
  return { placement: 'bottom', x, y: box.top + box.height + TIP_GAP };
}

// The tip's centre after keeping it 8 px inside both window edges.
export function clampTipX(anchorX: number, tipWidth: number, windowWidth: number): number {
  const half = tipWidth / 2;
  const min = TIP_EDGE + half;
  const max = Math.max(min, windowWidth - TIP_EDGE - half);
  const clamped = Math.min(Math.max(anchorX, min), max);
  return Math.abs(clamped - anchorX) < 0.5 ? anchorX : clamped;
}

export function tipText(attribute: string | null): string {
  return (attribute ?? '').trim();
}

export function nearestTipped(start: Element | null): HTMLElement | null {
  const found = start?.closest?.('[data-tip]');
  return found instanceof HTMLElement ? found : null;
}

export function inScrollArea(el: Element | null): boolean {
  for (let node: Element | null = el; node; node = node.parentElement) {
    const style = (node.getAttribute('style') ?? '').toLowerCase();
    if (style.includes('overflow-y: auto') || style.includes('overflow: auto')) return true;
    for (const cls of Array.from(node.classList)) {
      if (cls === 'editor-sidebar' || cls.includes('scroll')) return true;
    }
  }
  return false;
}
