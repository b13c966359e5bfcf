import { Fragment, memo } from 'react';
import { SimplifyBar } from './AiTools';
import { pictureUrl } from './cropImage';
import { useEditingStore } from './editing';
import { useEditorStore } from './editorStore';
import { Highlighted, useHighlightTerm } from './FindReplacePanel';
import { DeleteCard, DeleteStepButton, InsertPoint } from './StepListEditing';
import { usePictureOf } from './pictures';
import type { EditorStep } from './types';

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
        <div className="step-item-thumb">
          <img src={pictureUrl(picture)} alt="" loading="lazy" decoding="async" draggable={false} />
        </div>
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
  return (
    <>
      <div className="step-list-header" style={{ padding: '12px 16px 4px', fontSize: 13, fontWeight: 600 }}>
        {steps.length} 个步骤
      </div>
      {!previewMode && steps.length > 0 && <SimplifyBar />}
      <div className="step-list">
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
      </div>
    </>
  );
}
