import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { anchorTip, clampTipX, inScrollArea, nearestTipped, tipText, type TipAnchor } from './tooltip';

const PRESS_REST_MS = 700;

interface Tip extends TipAnchor {
  text: string;
}

// Tips for every element with a data-tip attribute, from document-wide
// listeners, so no element needs code of its own.
export function TooltipLayer() {
  const [tip, setTip] = useState<Tip | null>(null);
  const tipRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let current: HTMLElement | null = null;
    let pointer = { x: -1, y: -1 };
    let pressTimer: ReturnType<typeof setTimeout> | null = null;

    const hide = () => {
      current = null;
      setTip(null);
    };
    const show = (el: HTMLElement) => {
      current = el;
      const text = tipText(el.getAttribute('data-tip'));
      const r = el.getBoundingClientRect();
      if (!text || (r.width === 0 && r.height === 0)) {
        setTip(null);
        return;
      }
      const anchor = anchorTip({ left: r.left, top: r.top, width: r.width, height: r.height }, inScrollArea(el));
      setTip({ text, ...anchor });
    };
    const underPointer = (x: number, y: number) =>
      x < 0 || y < 0 ? null : nearestTipped(document.elementFromPoint(x, y));

    const onOver = (e: MouseEvent) => {
      const el = nearestTipped(e.target as Element) ?? underPointer(e.clientX, e.clientY);
      if (!el) hide();
      else if (el !== current) show(el);
    };
    const onOut = (e: MouseEvent) => {
      const from = nearestTipped(e.target as Element);
      if (!from) return;
      const to = e.relatedTarget as Node | null;
      if (!to || !from.contains(to)) hide();
    };
    const onFocusIn = (e: FocusEvent) => {
      const el = nearestTipped(e.target as Element);
      if (!el) return;
      let visible = true;
      try {
        visible = el.matches(':focus-visible');
      } catch {
        visible = true;
      }
      if (visible) show(el);
    };
    const onMove = (e: MouseEvent) => {
      pointer = { x: e.clientX, y: e.clientY };
    };
    const onDown = () => {
      hide();
      if (pressTimer !== null) clearTimeout(pressTimer);
      pressTimer = setTimeout(() => {
        pressTimer = null;
        const el = underPointer(pointer.x, pointer.y);
        if (el) show(el);
      }, PRESS_REST_MS);
    };

    const doc: [string, EventListener][] = [
      ['mouseover', onOver as EventListener],
      ['mouseout', onOut as EventListener],
      ['focusin', onFocusIn as EventListener],
      ['focusout', hide],
      ['mousemove', onMove as EventListener],
      ['mousedown', onDown],
      ['mouseleave', hide],
      ['scroll', hide],
    ];
    for (const [name, fn] of doc) document.addEventListener(name, fn, true);
    window.addEventListener('resize', hide);
    window.addEventListener('blur', hide);
    return () => {
      for (const [name, fn] of doc) document.removeEventListener(name, fn, true);
      window.removeEventListener('resize', hide);
      window.removeEventListener('blur', hide);
      if (pressTimer !== null) clearTimeout(pressTimer);
    };
  }, []);

  // The horizontal clamp needs the tip's laid-out width, so it runs after
  // layout and before paint.
  useLayoutEffect(() => {
    const el = tipRef.current;
    if (!el || !tip) return;
    el.style.left = `${clampTipX(tip.x, el.offsetWidth, window.innerWidth)}px`;
  }, [tip]);

  if (!tip) return null;
  return createPortal(
    <div
      ref={tipRef}
      role="tooltip"
      className={`ui-tip ui-tip-${tip.placement}`}
      style={{ left: tip.x, top: tip.y }}
    >
      {tip.text}
    </div>,
    document.body,
  );
}
