import { ChevronLeft, ChevronRight, X } from 'lucide-react';
import { useEffect } from 'react';

export interface LightboxStep {
  id: string;
}

export interface ImageLightboxProps<S extends LightboxStep> {
  steps: readonly S[];
  index: number;
  // The data URL of a step's picture as its view shows it, or null.
  pictureOf: (step: S) => string | null;
  onClose: () => void;
  onPrev: () => void;
  onNext: () => void;
}

// One step's picture over the whole page, with a way through the others. It
// only shows; the page owns the index.
export function ImageLightbox<S extends LightboxStep>({ steps, index, pictureOf, onClose, onPrev, onNext }: ImageLightboxProps<S>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
      else if (e.key === 'ArrowLeft') onPrev();
      else if (e.key === 'ArrowRight') onNext();
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, onPrev, onNext]);

  const step = steps[index];
  const picture = step ? pictureOf(step) : null;
  // Positions are list places plus one, as everywhere on the page: stored
  // step numbers can repeat after an insertion.
  const position = index + 1;
  return (
    <div className="lightbox-overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="lightbox-topbar">
        <button type="button" className="lightbox-close" data-tip="关闭大图（也可按 Esc）" onClick={onClose}>
          <X size={18} />
        </button>
      </div>
      {steps.length > 1 && (
        <>
          <button type="button" className="lightbox-nav lightbox-prev" data-tip="上一张（←）" disabled={index <= 0} onClick={onPrev}>
            <ChevronLeft size={22} />
          </button>
          <button
            type="button"
            className="lightbox-nav lightbox-next"
            data-tip="下一张（→）"
            disabled={index >= steps.length - 1}
            onClick={onNext}
          >
            <ChevronRight size={22} />
          </button>
        </>
      )}
      <div className="lightbox-content">
        {picture && (
          // A small crop is shown enlarged, a screenshot contained.
          <img
            className="lightbox-image"
            src={picture}
            alt={`步骤 ${position}`}
            style={{ width: '94vw', height: '80vh', objectFit: 'contain' }}
          />
        )}
        <div className="lightbox-footer">
          <span>
            {position} / {steps.length}
          </span>
        </div>
      </div>
    </div>
  );
}

export const previousIndex = (index: number) => Math.max(0, index - 1);
export const nextIndex = (index: number, count: number) => Math.min(count - 1, index + 1);
