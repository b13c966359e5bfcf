import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { finishAnnotation, loadPicture } from './burn';
import { drawAnnotation, drawCropFrame, drawPreview, drawSelection, drawTextMarker, textFont, type ShapePreview } from './draw';
import {
  CROP_CURSORS,
  cropHandleAt,
  cropStartRect,
  dragCrop,
  hitTest,
  moveMarkTo,
  shapeFromDrag,
  type CropHandle,
} from './geometry';
import { canRedo, canUndo, recordState, redoState, startHistory, undoState, type MarkHistory } from './history';
import {
  ARROW_HIT_TOLERANCE,
  BOX_HIT_TOLERANCE,
  COLORS,
  CROP_CORNER_TOLERANCE,
  CROP_EDGE_TOLERANCE,
  DEFAULT_COLOR,
  DEFAULT_FONT_SIZE,
  displayScale,
  FONT_SIZES,
  freeAreaOfWindow,
  INITIAL_STROKE_WIDTH,
  newAnnotationId,
  pictureFactor,
  pictureTolerance,
  pointerToPicture,
  STROKE_WIDTHS,
  TEXT_INPUT_ROOM,
  TOOLS,
  UNMEASURED_TEXT,
  type Annotation,
  type AnnotationResult,
  type Point,
  type Rect,
  type Size,
  type ToolId,
} from './model';
import './annotation.css';

export interface AnnotationEditorProps {
  imageUrl: string;
  annotations: Annotation[];
  actionType: string;
  initialCropRect: Rect | null;
  onSave: (annotations: Annotation[], result: AnnotationResult) => void;
  onClose: () => void;
}

export const UNDO_TIP = '撤销上一步';
export const REDO_TIP = '重做（撤销多了往回走）';
export const FINISH_TIP = '保存标注，覆盖这一步的截图';
export const APPLY_CROP_TIP = '按当前选框裁掉其余部分';

type ShapeTool = 'highlight' | 'arrow' | 'blur';
const isShapeTool = (t: ToolId): t is ShapeTool => t === 'highlight' || t === 'arrow' || t === 'blur';

// What a press started; it ends on release (a shape also when the pointer
// leaves the canvas).
type Drag =
  | { kind: 'shape'; type: ShapeTool; start: Point; end: Point }
  | { kind: 'move'; id: string; grip: Point }
  | { kind: 'crop'; handle: CropHandle; press: Point; atPress: Rect };

// Ids are creation times in milliseconds; two marks made within one
// millisecond still get their own.
let lastId = 0;
function nextId(): string {
  lastId = Math.max(Date.now(), lastId + 1);
  return newAnnotationId(lastId);
}

export function AnnotationEditor({ imageUrl, annotations, actionType, initialCropRect, onSave, onClose }: AnnotationEditorProps) {
  const [picture, setPicture] = useState<HTMLImageElement | null>(null);
  const [marks, setMarks] = useState<Annotation[]>(annotations);
  const [history, setHistory] = useState<MarkHistory>(() => startHistory(annotations));
  const [tool, setTool] = useState<ToolId>('select');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [crop, setCrop] = useState<Rect | null>(null);
  const [hoverHandle, setHoverHandle] = useState<CropHandle | null>(null);
  const [textPoint, setTextPoint] = useState<Point | null>(null);
  const [textValue, setTextValue] = useState('');
  const [color, setColor] = useState<string>(DEFAULT_COLOR);
  const [strokeWidth, setStrokeWidth] = useState(INITIAL_STROKE_WIDTH);
  const [fontSize, setFontSize] = useState(DEFAULT_FONT_SIZE);
  const [free, setFree] = useState<Size | null>(null);
  const [finishing, setFinishing] = useState(false);

  const canvasRef = useRef<HTMLCanvasElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const textRef = useRef<HTMLInputElement>(null);
  // Two quick presses of "完成" finish once.
  const finishingRef = useRef(false);
  // The picture with every mark, redrawn only when the marks change.
  const layer = useRef<{ canvas: HTMLCanvasElement | null; marks: Annotation[] | null; picture: HTMLImageElement | null }>({
    canvas: null,
    marks: null,
    picture: null,
  });

  // The picture is loaded once; until then the canvas stays empty.
  useEffect(() => {
    let live = true;
    loadPicture(imageUrl).then(
      (image) => live && setPicture(image),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [imageUrl]);

  // The free area as the size observer reports it; the window less the tool
  // bar and margins before that.
  useEffect(() => {
    const area = areaRef.current;
    if (!area || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[0]?.contentRect;
      if (box) setFree({ width: Math.max(0, box.width), height: Math.max(0, box.height) });
    });
    observer.observe(area);
    return () => observer.disconnect();
  }, []);

  const W = picture?.naturalWidth ?? 0;
  const H = picture?.naturalHeight ?? 0;
  const k = pictureFactor(H);
  const s = displayScale(free ?? freeAreaOfWindow(window.innerWidth, window.innerHeight), picture ? { width: W, height: H } : null);
  const tol = (screenPx: number) => pictureTolerance(screenPx, s);

  const record = useCallback((next: Annotation[]) => {
    setMarks(next);
    setHistory((h) => recordState(h, next));
  }, []);

  // ---- drawing ----

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx || !picture) return;
    if (canvas.width !== W || canvas.height !== H) {
      canvas.width = W;
      canvas.height = H;
    }
    const l = layer.current;
    if (l.marks !== marks || l.picture !== picture || !l.canvas) {
      l.canvas ??= document.createElement('canvas');
      l.canvas.width = W;
      l.canvas.height = H;
      const lctx = l.canvas.getContext('2d', { willReadFrequently: true });
      if (!lctx) return;
      lctx.drawImage(picture, 0, 0);
      for (const m of marks) drawAnnotation(lctx, m, k);
      l.marks = marks;
      l.picture = picture;
    }
    ctx.clearRect(0, 0, W, H);
    ctx.drawImage(l.canvas, 0, 0);
    if (drag?.kind === 'shape') {
      const preview: ShapePreview = { type: drag.type, start: drag.start, end: drag.end, color, strokeWidth };
      drawPreview(ctx, preview, k, s);
    }
    if (textPoint) drawTextMarker(ctx, textPoint, s);
    const selected = tool === 'select' && selectedId ? marks.find((m) => m.id === selectedId) : undefined;
    if (selected) drawSelection(ctx, selected, s);
    if (crop) drawCropFrame(ctx, crop, s);
  });

  // The layer canvas goes with the dialog.
  useEffect(
    () => () => {
      const c = layer.current.canvas;
      if (c) c.width = c.height = 0;
    },
    [],
  );

  // ---- tools ----

  const chooseTool = (id: ToolId) => {
    setTool(id);
    setSelectedId(null);
    setTextPoint(null);
    setTextValue('');
    setDrag(null);
    setHoverHandle(null);
    setCrop(id === 'crop' && picture ? cropStartRect(initialCropRect, W, H) : null);
  };

  const addText = () => {
    const point = textPoint;
    const content = textValue.trim();
    setTextPoint(null);
    setTextValue('');
    if (!point || content === '') return;
    const mark: Annotation = { id: nextId(), type: 'text', x: point.x, y: point.y, color, content, fontSize };
    const ctx = document.createElement('canvas').getContext('2d');
    if (ctx) {
      const size = fontSize * k;
      ctx.font = textFont(size);
      mark.width = ctx.measureText(content).width;
      mark.height = size + 4 * k;
    } else {
      mark.width = UNMEASURED_TEXT.width;
      mark.height = UNMEASURED_TEXT.height;
    }
    record([...marks, mark]);
    setSelectedId(mark.id);
  };
  const dropText = () => {
    setTextPoint(null);
    setTextValue('');
  };

  const removeMark = (id: string) => {
    record(marks.filter((m) => m.id !== id));
    if (selectedId === id) setSelectedId(null);
  };

  // ---- the pointer ----

  const toPicture = (e: { clientX: number; clientY: number }): Point => {
    const canvas = canvasRef.current!;
    return pointerToPicture(e.clientX, e.clientY, canvas.getBoundingClientRect(), canvas);
  };

  const onPress = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    if (e.button !== 0 || !picture) return;
    // The press would otherwise take the focus from the text input it opens
    // and start selecting the page's text while dragging.
    e.preventDefault();
    const p = toPicture(e);
    const hit = () => hitTest(marks, p, tol(BOX_HIT_TOLERANCE), tol(ARROW_HIT_TOLERANCE));
    if (tool === 'select') {
      const i = hit();
      if (i < 0) {
        setSelectedId(null);
        return;
      }
      setSelectedId(marks[i].id);
      setDrag({ kind: 'move', id: marks[i].id, grip: { x: p.x - marks[i].x, y: p.y - marks[i].y } });
    } else if (tool === 'delete') {
      const i = hit();
      if (i >= 0) removeMark(marks[i].id);
    } else if (tool === 'text') {
      setTextPoint(p);
      setTextValue('');
    } else if (isShapeTool(tool)) {
      setDrag({ kind: 'shape', type: tool, start: p, end: p });
    } else if (tool === 'crop') {
      const handle = crop ? cropHandleAt(crop, p, tol(CROP_CORNER_TOLERANCE), tol(CROP_EDGE_TOLERANCE)) : null;
      if (crop && handle) setDrag({ kind: 'crop', handle, press: p, atPress: crop });
      else setCrop(cropStartRect(initialCropRect, W, H));
    }
  };

  const dragTo = (d: Drag, p: Point) => {
    if (d.kind === 'shape') setDrag({ ...d, end: p });
    else if (d.kind === 'crop') setCrop(dragCrop(d.atPress, d.handle, p.x - d.press.x, p.y - d.press.y, W, H));
    else setMarks((list) => list.map((m) => (m.id === d.id ? moveMarkTo(m, p.x - d.grip.x, p.y - d.grip.y) : m)));
  };

  const release = (d: Drag, p: Point) => {
    setDrag(null);
    if (d.kind === 'shape') {
      const mark = shapeFromDrag(d.type, d.start, p, { color, strokeWidth }, nextId());
      if (!mark) return;
      record([...marks, mark]);
      setSelectedId(mark.id);
    } else if (d.kind === 'move') {
      // A press that only selected moved nothing: no state for undo to skip.
      const mark = marks.find((m) => m.id === d.id);
      const atPress = history.states[history.index].find((m) => m.id === d.id);
      const x = p.x - d.grip.x;
      const y = p.y - d.grip.y;
      if (!mark || (atPress && atPress.x === x && atPress.y === y)) {
        setMarks([...history.states[history.index]]);
        return;
      }
      record(marks.map((m) => (m.id === d.id ? moveMarkTo(m, x, y) : m)));
    }
  };

  // A move or a crop drag follows the pointer outside the canvas too; a
  // shape ends where the pointer leaves it.
  useEffect(() => {
    if (!drag) return;
    const onMove = (e: MouseEvent) => dragTo(drag, toPicture(e));
    const onUp = (e: MouseEvent) => release(drag, toPicture(e));
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  });

  const onHover = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    if (tool !== 'crop' || drag) return;
    const handle = crop ? cropHandleAt(crop, toPicture(e), tol(CROP_CORNER_TOLERANCE), tol(CROP_EDGE_TOLERANCE)) : null;
    if (handle !== hoverHandle) setHoverHandle(handle);
  };
  const onLeave = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    if (drag?.kind === 'shape') release({ ...drag }, toPicture(e));
  };

  const cursor = (() => {
    if (tool === 'crop') {
      const handle = drag?.kind === 'crop' ? drag.handle : hoverHandle;
      return handle ? CROP_CURSORS[handle] : 'crosshair';
    }
    if (tool === 'select') return drag?.kind === 'move' ? 'move' : 'default';
    if (tool === 'text') return 'text';
    if (tool === 'delete') return 'pointer';
    return 'crosshair';
  })();

  // ---- history ----

  const undo = () => {
    const h = undoState(history);
    setHistory(h);
    setMarks([...h.states[h.index]]);
    setSelectedId(null);
  };
  const redo = () => {
    const h = redoState(history);
    setHistory(h);
    setMarks([...h.states[h.index]]);
    setSelectedId(null);
  };

  // ---- finishing ----

  const finish = async () => {
    if (finishingRef.current) return;
    finishingRef.current = true;
    setFinishing(true);
    let source = picture;
    if (!source) {
      source = await loadPicture(imageUrl).catch(() => null);
      if (!source) {
        onSave(marks, { anchor: null });
        return;
      }
    }
    onSave(marks, await finishAnnotation(source, marks, crop, actionType));
  };

  // ---- keys ----

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.target instanceof HTMLInputElement) return;
      if (e.key === 'Delete' || e.key === 'Backspace') {
        if (!selectedId) return;
        e.preventDefault();
        removeMark(selectedId);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        if (drag?.kind === 'shape' || crop) {
          setDrag(null);
          setCrop(null);
        } else if (textPoint) {
          dropText();
        } else {
          onClose();
        }
      }
    };
    // The editor page's own shortcuts (undo of stored edits, find) would act
    // on the page hidden behind the dialog.
    const keepFromPage = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey) e.stopPropagation();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('keydown', keepFromPage, true);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keydown', keepFromPage, true);
    };
  });

  useEffect(() => {
    if (textPoint) textRef.current?.focus();
  }, [textPoint]);

  // ---- the dialog ----

  const shownW = W * s;
  const shownH = H * s;
  const popover = textPoint && {
    left: Math.max(0, Math.min(textPoint.x * s, shownW - TEXT_INPUT_ROOM.right)),
    top: Math.max(0, Math.min(textPoint.y * s, shownH - TEXT_INPUT_ROOM.below)),
  };

  return (
    <div className="annotation-overlay" role="dialog" aria-label="标注">
      <div className="annotation-toolbar">
        <div className="annotation-group">
          {TOOLS.map((t) => (
            <button
              key={t.id}
              type="button"
              className={`annotation-tool${tool === t.id ? ' annotation-tool-active' : ''}`}
              data-tool={t.id}
              data-tip={`${t.label}\n${t.hint}`}
              onClick={() => chooseTool(t.id)}
            >
              {t.icon}
            </button>
          ))}
        </div>
        <span className="annotation-divider" />
        <div className="annotation-group">
          {COLORS.map((c) => (
            <button
              key={c}
              type="button"
              className={`annotation-color-swatch${color === c ? ' active' : ''}`}
              style={{ background: c }}
              aria-label={c}
              onClick={() => setColor(c)}
            />
          ))}
        </div>
        <span className="annotation-divider" />
        <div className="annotation-group">
          {tool === 'text'
            ? FONT_SIZES.map((f) => (
                <button
                  key={f}
                  type="button"
                  className={`annotation-size-btn${fontSize === f ? ' active' : ''}`}
                  onClick={() => setFontSize(f)}
                >
                  {f}
                </button>
              ))
            : STROKE_WIDTHS.map((w) => (
                <button
                  key={w.value}
                  type="button"
                  className={`annotation-size-btn${strokeWidth === w.value ? ' active' : ''}`}
                  onClick={() => setStrokeWidth(w.value)}
                >
                  {w.label}
                </button>
              ))}
        </div>
        <span className="annotation-divider" />
        <div className="annotation-group">
          <button type="button" className="annotation-history-btn" data-tip={UNDO_TIP} disabled={!canUndo(history)} onClick={undo}>
            ←
          </button>
          <button type="button" className="annotation-history-btn" data-tip={REDO_TIP} disabled={!canRedo(history)} onClick={redo}>
            →
          </button>
        </div>
        <div className="annotation-toolbar-end">
          {crop && (
            <>
              <button type="button" className="annotation-crop-cancel-btn" onClick={() => setCrop(null)}>
                取消裁剪
              </button>
              <button type="button" className="annotation-crop-apply-btn" data-tip={APPLY_CROP_TIP} disabled={finishing} onClick={finish}>
                应用裁剪
              </button>
            </>
          )}
          <button type="button" className="annotation-close-btn" onClick={onClose}>
            取消
          </button>
          <button type="button" className="annotation-save-btn" data-tip={FINISH_TIP} disabled={finishing} onClick={finish}>
            完成
          </button>
        </div>
      </div>
      <div className="annotation-canvas-area" ref={areaRef}>
        <div className="annotation-canvas-frame" style={{ width: shownW, height: shownH }}>
          <canvas
            ref={canvasRef}
            style={{ width: shownW, height: shownH, cursor }}
            onMouseDown={onPress}
            onMouseMove={onHover}
            onMouseLeave={onLeave}
          />
          {popover && (
            <div className="annotation-text-popover" style={popover} onMouseDown={(e) => e.stopPropagation()}>
              <input
                ref={textRef}
                type="text"
                placeholder="输入文字"
                value={textValue}
                onChange={(e) => setTextValue(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    addText();
                  } else if (e.key === 'Escape') {
                    e.preventDefault();
                    dropText();
                  }
                  e.stopPropagation();
                }}
              />
              <button type="button" className="annotation-text-ok" onClick={addText}>
                ✓
              </button>
              <button type="button" className="annotation-text-cancel" onClick={dropText}>
                ✕
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
