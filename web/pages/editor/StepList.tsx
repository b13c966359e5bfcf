import { createContext, Fragment, memo, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { SimplifyBar } from './AiTools';
import { stepThumbnailUrl } from '../../services/bridge';
import { pictureUrl } from './cropImage';
import { useEditingStore } from './editing';
import { useEditorStore } from './editorStore';
import { Highlighted, useHighlightTerm } from './FindReplacePanel';
import { DeleteCard, DeleteStepButton, InsertPoint } from './StepListEditing';
import { usePictureOf } from './pictures';
import type { EditorStep } from './types';
import { isStepCropped } from './viewState';

// The rows of a long list set their thumbnail's picture only once they come
// near the part of the list in sight: the first render of 200 rows spent
// hundreds of milliseconds handing each row its whole screenshot, before the
// detail showed, although only the rows in sight are drawn. The first rows,
// more than a list shows at once, have theirs from the start.
const EARLY_THUMBNAILS = 30;
const NEAR_LIST_PX = 800;

type WatchNear = (el: Element, near: () => void) => () => void;
const NearList = createContext<WatchNear | null>(null);

// One observer for the rows of one list; without IntersectionObserver every
// row is near at once.
function nearListWatcher(list: () => Element | null) {
  let observer: IntersectionObserver | null = null;
  const waiting = new Map<Element, () => void>();
  const watch: WatchNear = (el, near) => {
    if (typeof IntersectionObserver !== 'function') {
      near();
      return () => {};
    }
    observer ??= new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const done = e.isIntersecting ? waiting.get(e.target) : undefined;
          if (!done) continue;
          waiting.delete(e.target);
          observer?.unobserve(e.target);
          done();
        }
      },
      { root: list(), rootMargin: `${NEAR_LIST_PX}px 0px` },
    );
    waiting.set(el, near);
    observer.observe(el);
    return () => {
      waiting.delete(el);
      observer?.unobserve(el);
    };
  };
  const dispose = () => {
    observer?.disconnect();
    observer = null;
    waiting.clear();
  };
  return { watch, dispose };
}

// What a row's thumbnail shows: an address, and what to show instead when
// it does not load (null: the grey box).
export interface ThumbnailSource {
  src: string;
  fallback: string | null;
}

// The full view shows the list's small copy of the stored picture, which the
// image loads by its address; the cropped view shows the crop made on the
// page. A picture the route does not serve (none in the store) falls back to
// the one the page holds, once it has come.
export function thumbnailSource(
  step: Pick<EditorStep, 'id' | 'screenshot_path' | 'screenshot_base64'>,
  cropped: boolean,
  picture: string | null,
  picturesVersion: number,
): ThumbnailSource | null {
  const ofPage = picture ? pictureUrl(picture) : null;
  if (cropped || !step.screenshot_path) return ofPage === null ? null : { src: ofPage, fallback: null };
  return { src: stepThumbnailUrl(step.id, picturesVersion), fallback: ofPage };
}

interface ThumbnailProps extends ThumbnailSource {
  early: boolean;
  actionType: string;
}

function Thumbnail({ src: address, fallback, early, actionType }: ThumbnailProps) {
  const watch = useContext(NearList);
  const [near, setNear] = useState(early || watch === null);
  // The address that failed to load; its fallback shows instead.
  const [failed, setFailed] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (near || !watch || !ref.current) return;
    return watch(ref.current, () => setNear(true));
  }, [near, watch]);
  const src = failed === address ? fallback : address;
  if (src === null) return <div className="step-item-thumb step-item-thumb-empty">{actionType}</div>;
  return (
    <div className="step-item-thumb" ref={ref}>
      {near && (
        <img
          src={src}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          onError={() => src === address && setFailed(address)}
        />
      )}
    </div>
  );
}

interface StepRowProps {
  step: EditorStep;
  position: number;
  active: boolean;
  // The thumbnail's address and fallback (`thumbnailSource`), apart so that
  // an unchanged row is not drawn again.
  thumbnail: string | null;
  thumbnailFallback: string | null;
  onSelect: (step: EditorStep) => void;
  // The lowered search term to highlight, or the empty text.
  term: string;
  deleteArmed: boolean;
}

const StepRow = memo(function StepRow({
  step,
  position,
  active,
  thumbnail,
  thumbnailFallback,
  onSelect,
  term,
  deleteArmed,
}: StepRowProps) {
  return (
    <div id={`step-item-${step.id}`} className={`step-item${active ? ' active' : ''}`} onClick={() => onSelect(step)}>
      <DeleteStepButton stepId={step.id} />
      {deleteArmed && <DeleteCard step={step} position={position} />}
      <span className="step-item-number">{position}</span>
      <div className="step-item-body">
        <div className="step-item-title">{step.title ? <Highlighted text={step.title} term={term} /> : '(无标题)'}</div>
        <div className="step-item-type">{step.action_type}</div>
      </div>
      {thumbnail ? (
        <Thumbnail
          src={thumbnail}
          fallback={thumbnailFallback}
          early={position <= EARLY_THUMBNAILS}
          actionType={step.action_type}
        />
      ) : (
        <div className="step-item-thumb step-item-thumb-empty">{step.action_type}</div>
      )}
    </div>
  );
});

// A row click selects its step and, in the preview, scrolls to its block.
function selectRow(step: EditorStep) {
  const store = useEditorStore.getState();
  store.selectStep(step.id);
  if (store.previewMode) {
    document.getElementById(`sop-step-${step.id}`)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }
}

export function StepList() {
  const steps = useEditorStore((s) => s.steps);
  const selectedStepId = useEditorStore((s) => s.selectedStepId);
  const pictureOf = usePictureOf();
  const view = useEditorStore((s) => s.view);
  const picturesVersion = useEditorStore((s) => s.picturesVersion);
  const term = useHighlightTerm();
  const armed = useEditingStore((s) => s.deleteConfirmStepId);
  const previewMode = useEditorStore((s) => s.previewMode);
  const listRef = useRef<HTMLDivElement>(null);
  const near = useMemo(() => nearListWatcher(() => listRef.current), []);
  useEffect(() => () => near.dispose(), [near]);
  return (
    <>
      <div className="step-list-header" style={{ padding: '12px 16px 4px', fontSize: 13, fontWeight: 600 }}>
        {steps.length} 个步骤
      </div>
      {!previewMode && steps.length > 0 && <SimplifyBar />}
      <div className="step-list" ref={listRef}>
        <NearList.Provider value={near.watch}>
          <InsertPoint place={0} />
          {steps.map((step, i) => {
            const thumbnail = thumbnailSource(step, isStepCropped(view, step.id), pictureOf(step), picturesVersion);
            return (
              <Fragment key={step.id}>
                <StepRow
                  step={step}
                  position={i + 1}
                  active={step.id === selectedStepId}
                  thumbnail={thumbnail?.src ?? null}
                  thumbnailFallback={thumbnail?.fallback ?? null}
                  onSelect={selectRow}
                  term={term}
                  deleteArmed={armed === step.id}
                />
                <InsertPoint place={i + 1} />
              </Fragment>
            );
          })}
        </NearList.Provider>
      </div>
    </>
  );
}
