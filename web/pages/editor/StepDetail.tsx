import { Crosshair } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { openAnnotation } from './annotate';
import { detailImageFrame, type ImageFrame } from './crop';
import { pictureUrl } from './cropImage';
import { frameCache, useEditorStore } from './editorStore';
import { StepFields } from './StepFields';
import { UploadBox } from './UploadBox';
import { deletePicture } from './upload';
import type { EditorStep } from './types';
import { isStepCropped } from './viewState';

// Key steps whose screenshot shows nothing of the action ask for an upload
// instead; the lower-case types are recorded with a useful picture.
const UPLOAD_INSTEAD_OF_PICTURE = new Set(['COPY', 'HOTKEY']);

export const pictureAlt = (position: number) => `步骤 ${position} 截图`;

interface DetailPictureProps {
  picture: string;
  alt: string;
  cropped: boolean;
  onOpen: () => void;
  onView: (cropped: boolean) => void;
  onDelete: () => void;
  onAnnotate: () => void;
}

// The picture in a box of its own aspect ratio at most 420 px high; a
// picture seen before takes its frame from the cache at once.
function DetailPicture({ picture, alt, cropped, onOpen, onView, onDelete, onAnnotate }: DetailPictureProps) {
  const [detail, setDetail] = useState<{ picture: string; frame: ImageFrame | null }>({ picture: '', frame: null });
  let current = detail;
  if (detail.picture !== picture) {
    current = { picture, frame: frameCache.get(picture) ?? null };
    setDetail(current);
  }
  const imgRef = useRef<HTMLImageElement>(null);
  const measure = (img: HTMLImageElement) => {
    const frame = detailImageFrame(img.naturalWidth, img.naturalHeight);
    if (!frame) return;
    frameCache.set(picture, frame);
    setDetail((d) => (d.picture === picture ? { picture, frame } : d));
  };
  useEffect(() => {
    const img = imgRef.current;
    if (img && img.complete && img.naturalWidth > 0 && !frameCache.has(picture)) measure(img);
  });

  const frame = current.frame;
  const style: CSSProperties & Record<'--step-img-aspect', string | undefined> = {
    '--step-img-aspect': frame ? String(frame.aspect) : undefined,
    maxWidth: frame ? frame.maxWidth : undefined,
    minHeight: frame ? frame.minHeight : undefined,
    width: '100%',
    margin: '0 auto',
  };
  return (
    <div className="step-detail-image" style={style}>
      <img
        ref={imgRef}
        src={pictureUrl(picture)}
        alt={alt}
        style={{ width: '100%', height: '100%', cursor: 'zoom-in' }}
        onLoad={(e) => measure(e.currentTarget)}
        onClick={onOpen}
      />
      <button
        type="button"
        className="step-action-btn screenshot-annotate-btn"
        onClick={(e) => {
          e.stopPropagation();
          onAnnotate();
        }}
      >
        <Crosshair size={12} />
        <span>标注</span>
      </button>
      <button type="button" className="step-action-btn screenshot-delete-btn" data-tip="删除截图" onClick={onDelete}>
        ✕
      </button>
      <div className="step-detail-view-segmented" style={{ borderRadius: 6, overflow: 'hidden' }}>
        {[false, true].map((c) => (
          <button
            key={String(c)}
            type="button"
            className={cropped === c ? 'active' : ''}
            onClick={() => onView(c)}
            style={{
              border: 'none',
              padding: '3px 10px',
              fontSize: 12,
              cursor: 'pointer',
              // The active button takes the accent from the style sheet.
              ...(cropped === c ? {} : { background: 'rgba(0, 0, 0, 0.55)', color: '#fff' }),
            }}
          >
            {c ? '裁图' : '全图'}
          </button>
        ))}
      </div>
    </div>
  );
}

interface StepDetailProps {
  step: EditorStep;
  position: number;
  picture: string | null;
  onOpenPicture: () => void;
}

export function StepDetail({ step, position, picture, onOpenPicture }: StepDetailProps) {
  const cropped = useEditorStore((s) => isStepCropped(s.view, step.id));
  const setStepView = useEditorStore((s) => s.setStepView);
  const awaited = useEditorStore((s) => s.awaitedPictureIds.has(step.id));
  const uploadInstead = UPLOAD_INSTEAD_OF_PICTURE.has(step.action_type);
  return (
    <div className="step-detail" style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      {!picture && awaited && !uploadInstead ? (
        // Its picture is on the way: a still box of the usual frame, never
        // the upload box, and nothing that moves.
        <div className="step-detail-image step-detail-image--empty step-detail-image--awaited">
          <div className="step-detail-no-image-compact">
            <span>截图加载中…</span>
          </div>
        </div>
      ) : !picture || uploadInstead ? (
        <UploadBox step={step} />
      ) : (
        <DetailPicture
          picture={picture}
          alt={pictureAlt(position)}
          cropped={cropped}
          onOpen={onOpenPicture}
          onView={(c) => setStepView(step.id, c)}
          onDelete={() => deletePicture(step.id)}
          onAnnotate={() => void openAnnotation(step.id)}
        />
      )}
      <StepFields step={step} />
    </div>
  );
}
