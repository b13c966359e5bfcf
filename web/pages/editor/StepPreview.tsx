import { pictureUrl } from './cropImage';
import { useEditorStore } from './editorStore';
import { usePictureOf } from './pictures';
import { pictureAlt } from './StepDetail';

// Every step as a reader will see it.
export function StepPreview() {
  const steps = useEditorStore((s) => s.steps);
  const pictureOf = usePictureOf();
  return (
    <div className="sop-preview">
      {steps.map((step, i) => {
        const picture = pictureOf(step);
        return (
          <div key={step.id} id={`sop-step-${step.id}`} className="sop-step">
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 6 }}>
              <span className="step-num-circle">{i + 1}</span>
              <span>步骤</span>
            </div>
            <h3 className="sop-step-title" style={{ marginBottom: 8 }}>
              {step.title || '(无标题)'}
            </h3>
            {picture && <img src={pictureUrl(picture)} alt={pictureAlt(i + 1)} loading="lazy" decoding="async" />}
            {step.description && (
              <p className="sop-step-desc" style={{ marginTop: 8 }}>
                {step.description}
              </p>
            )}
            {step.tip && (
              <p className="sop-step-tip" style={{ marginTop: 6 }}>
                <b>提示：</b>
                {step.tip}
              </p>
            )}
            {i < steps.length - 1 && <hr />}
          </div>
        );
      })}
    </div>
  );
}
