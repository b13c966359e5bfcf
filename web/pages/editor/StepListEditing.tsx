// The step list's editing controls: the insertion points between rows, the
// row's delete button and its deletion card.

import { Plus, Trash } from 'lucide-react';
import { memo } from 'react';
import { closeDeleteCard, deleteStep, insertStep, openDeleteCard } from './editing';
import type { EditorStep } from './types';

export const insertTip = (place: number) => (place === 0 ? '在最前面插入一个步骤' : `在步骤 ${place} 后面插入一个步骤`);

// Memoised, as the rows are: a list of hundreds re-renders on every selection.
export const InsertPoint = memo(function InsertPoint({ place }: { place: number }) {
  return (
    <div className="step-insert-point" data-tip={insertTip(place)} onClick={() => void insertStep(place)}>
      <span className="step-insert-line" />
      <button type="button" className="step-insert-btn" aria-label={insertTip(place)}>
        <Plus size={14} />
      </button>
    </div>
  );
});

// Clicks on the button and inside the card never select the row.
const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export const DeleteStepButton = memo(function DeleteStepButton({ stepId }: { stepId: string }) {
  return (
    <div className="step-action-group" onClick={stop}>
      <button type="button" className="step-action-btn step-action-delete" data-tip="删除步骤" onClick={() => openDeleteCard(stepId)}>
        <Trash size={14} />
      </button>
    </div>
  );
});

export function DeleteCard({ step, position }: { step: EditorStep; position: number }) {
  return (
    <div className="step-delete-overlay" onClick={stop}>
      <div className="step-delete-card" role="dialog">
        <div className="step-delete-text">
          <div className="step-delete-title" style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
            <Trash size={13} />
            删除步骤 {position}
          </div>
          <div className="step-delete-subtitle" style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {step.title || '(无标题)'}
          </div>
        </div>
        <div className="step-delete-actions">
          <button type="button" className="step-delete-cancel" data-tip="不删了" onClick={closeDeleteCard}>
            取消
          </button>
          <button type="button" className="step-delete-confirm" data-tip="删除这一步，后面的步骤序号自动前移" onClick={() => deleteStep(step.id)}>
            删除
          </button>
        </div>
      </div>
    </div>
  );
}
