// The grey box of a step without a picture to show: a click chooses a
// picture file, a right click pastes one from the clipboard.

import { useRef } from 'react';
import type { EditorStep } from './types';
import { pastePicture, uploadPicture } from './upload';

export function UploadBox({ step }: { step: EditorStep }) {
  const chooser = useRef<HTMLInputElement>(null);
  return (
    <div
      className="step-detail-image step-detail-image--empty step-upload-box"
      role="button"
      tabIndex={0}
      style={{ cursor: 'pointer' }}
      onClick={() => chooser.current?.click()}
      onContextMenu={(e) => {
        e.preventDefault();
        void pastePicture(step.id);
      }}
    >
      <div className="step-detail-no-image-compact">
        <strong style={{ textTransform: 'uppercase' }}>{step.action_type}</strong>
        <span>{step.title || '(无标题)'}</span>
        <span>点击或右键粘贴上传截图</span>
      </div>
      <input
        ref={chooser}
        type="file"
        accept="image/*"
        hidden
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) void uploadPicture(step.id, file);
        }}
      />
    </div>
  );
}
