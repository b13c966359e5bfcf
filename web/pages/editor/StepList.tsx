import { createContext, Fragment, memo, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { SimplifyBar } from './AiTools';
import { pictureUrl } from './cropImage';
import { useEditingStore } from './editing';
import { useEditorStore } from './editorStore';
import { Highlighted, useHighlightTerm } from './FindReplacePanel';
import { DeleteCard, DeleteStepButton, InsertPoint } from './StepListEditing';
import { usePictureOf } from './pictures';
import type { EditorStep } from './types';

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

function Thumbnail({ picture, early }: { picture: string; early: boolean }) {
  const watch = useContext(NearList);
  const [near, setNear] = useState(early || watch === null);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (near || !watch || !ref.current) return;
    return watch(ref.current, () => setNear(true));
  }, [near, watch]);
  return (
    <div className="step-item-thumb" ref={ref}>
      {near && <img src={pictureUrl(picture)} alt="" loading="lazy" decoding="async" draggable={false} />}
    </div>
  );
}

interface StepRowProps {
  step: EditorStep;
  position: number;
  active: boolean;
  picture: string | null;
  onSelect: (step: EditorStep) => void;
  // The lowered search term to highlight, or the empty text.
  term: string;
  deleteArmed: boolean;
}

const StepRow = memo(function StepRow({ step, position, active, picture, onSelect, term, deleteArmed }: StepRowProps) {
  return (
    <div id={`step-item-${step.id}`} className={`step-item${active ? ' active' : ''}`} onClick={() => onSelect(step)}>
      <DeleteStepButton stepId={step.id} />
      {deleteArmed && <DeleteCard step={step} position={position} />}
      <span className="step-item-number">{position}</span>
      <div className="step-item-body">
        <div className="step-item-title">{step.title ? <Highlighted text={step.title} term={term} /> : '(无标题)'}</div>
        <div className="step-item-type">{step.action_type}</div>
      </div>
      {picture ? (
        <Thumbnail picture={picture} early={position <= EARLY_THUMBNAILS} />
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
          {steps.map((step, i) => (
            <Fragment key={step.id}>
              <StepRow
                step={step}
                position={i + 1}
                active={step.id === selectedStepId}
                picture={pictureOf(step)}
                onSelect={selectRow}
                term={term}
                deleteArmed={armed === step.id}
              />
              <InsertPoint place={i + 1} />
            </Fragment>
          ))}
        </NearList.Provider>
      </div>
    </>
  );
}
