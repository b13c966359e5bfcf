import { ArrowLeft, Eye, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useNavigate, useParams } from 'react-router';
import { ImageLightbox, nextIndex, previousIndex } from '../../components/ImageLightbox';
import type { SiteUser } from '../../stores/authStore';
import { useAiTools } from './aiActions';
import { GenerationBanner, TranscriptionBanner } from './AiTools';
import { AnnotationHost } from './annotate';
import { useClaimRecording } from './claim';
import { pictureUrl } from './cropImage';
import { CloudSavePrompt } from './publish/CloudSavePrompt';
import { PublishHost } from './publish/PublishTools';
import { RedactionHost } from './RedactionTools';
import { beginEditorPage, loadRecording, useEditorStore } from './editorStore';
import { beginEditing, flushPendingSave } from './editing';
import { EditorMessages } from './EditorMessages';
import { ExportMenu } from './ExportMenu';
import { FindReplacePanel } from './FindReplacePanel';
import { resetHistoryState, useEditorKeys } from './history';
import { usePictureOf } from './pictures';
import { StepDetail } from './StepDetail';
import { StepList } from './StepList';
import { StepPreview } from './StepPreview';
import { HistoryButtons, RecordingTitle, SaveAsCopyButton } from './TitleControls';
import { ToolsMenu } from './ToolsMenu';
import { TranslateMenu } from './TranslateMenu';
import { useTranslationTools } from './translationActions';
import type { EditorStep } from './types';

export interface EditorPageProps {
  siteToken: string | null;
  siteUser: SiteUser | null;
  voiceTranscribing: boolean;
}

export const BACK_TIP = '返回录制列表\n改动已自动保存';
export const PREVIEW_TIP = '预览成品效果\n按读者看到的样子通篇预览（导出/上传前先看一眼）';
export const LEAVE_PREVIEW_TIP = '退出预览，回到编辑';

interface Slots {
  left: HTMLElement | null;
  actions: HTMLElement | null;
}

function TitleLeft({ onBack }: { onBack: () => void }) {
  return (
    <>
      <button type="button" className="titlebar-win-btn editor-back-btn" data-tip={BACK_TIP} onClick={onBack}>
        <ArrowLeft size={14} />
        <span>返回</span>
      </button>
      <HistoryButtons />
      <RecordingTitle />
    </>
  );
}

function TitleActions() {
  const previewMode = useEditorStore((s) => s.previewMode);
  const globalView = useEditorStore((s) => s.view.globalView);
  const togglePreview = useEditorStore((s) => s.togglePreview);
  const setGlobalView = useEditorStore((s) => s.setGlobalView);
  return (
    <>
      {!previewMode && <SaveAsCopyButton />}
      <ExportMenu />
      {!previewMode && <ToolsMenu />}
      {!previewMode && <TranslateMenu />}
      <button
        type="button"
        className="titlebar-win-btn editor-preview-btn"
        data-tip={previewMode ? LEAVE_PREVIEW_TIP : PREVIEW_TIP}
        onClick={togglePreview}
      >
        {previewMode ? <X size={14} /> : <Eye size={14} />}
        <span>{previewMode ? '退出预览' : '预览'}</span>
      </button>
      <div className="titlebar-view-segmented">
        {(['full', 'crop'] as const).map((v) => (
          <button
            key={v}
            type="button"
            className={`titlebar-view-segmented-btn${globalView === v ? ' active' : ''}`}
            onClick={() => setGlobalView(v)}
          >
            {v === 'full' ? '全图' : '裁图'}
          </button>
        ))}
      </div>
    </>
  );
}

export function EditorPage(props: EditorPageProps) {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const goBack = useCallback(() => navigate('/'), [navigate]);

  // The state is set up before the first load and dropped when the page goes.
  useLayoutEffect(() => beginEditorPage(id), []);
  useLayoutEffect(() => {
    const endEditing = beginEditing();
    resetHistoryState();
    return () => {
      endEditing();
      resetHistoryState();
    };
  }, []);
  useEffect(() => {
    // Text typed in the recording being left is stored, not dropped.
    flushPendingSave();
    void loadRecording(id);
  }, [id]);
  useEditorKeys();
  useClaimRecording(id);
  useAiTools(id, props.voiceTranscribing, navigate);
  useTranslationTools(id);

  // The shell renders the two slots on editor routes; they are there once
  // the page has mounted.
  const [slots, setSlots] = useState<Slots>({ left: null, actions: null });
  useEffect(() => {
    setSlots({
      left: document.getElementById('titlebar-editor-left'),
      actions: document.getElementById('titlebar-editor-actions'),
    });
  }, []);

  // Any press in the window closes the menus; a menu keeps itself open by
  // stopping its own presses.
  useEffect(() => {
    const onPress = () => useEditorStore.getState().closeMenus();
    window.addEventListener('mousedown', onPress);
    return () => window.removeEventListener('mousedown', onPress);
  }, []);

  const loading = useEditorStore((s) => s.loading);
  const loadError = useEditorStore((s) => s.loadError);
  const steps = useEditorStore((s) => s.steps);
  const selectedStepId = useEditorStore((s) => s.selectedStepId);
  const previewMode = useEditorStore((s) => s.previewMode);
  const pictureOf = usePictureOf();

  const [lightboxIndex, setLightboxIndex] = useState<number | null>(null);
  const closeLightbox = useCallback(() => setLightboxIndex(null), []);
  const prevPicture = useCallback(() => setLightboxIndex((i) => (i === null ? i : previousIndex(i))), []);
  const nextPicture = useCallback(
    () => setLightboxIndex((i) => (i === null ? i : nextIndex(i, useEditorStore.getState().steps.length))),
    [],
  );
  const lightboxPicture = useCallback(
    (step: EditorStep) => {
      const picture = pictureOf(step);
      return picture ? pictureUrl(picture) : null;
    },
    [pictureOf],
  );

  if (loading) {
    return (
      <div className="editor-loading">
        <span className="spinner" />
        <span>加载录制数据...</span>
      </div>
    );
  }
  if (loadError !== null) {
    return (
      <div className="editor-loading editor-load-error">
        <p>加载失败：{loadError}</p>
        <button type="button" className="btn" data-tip="返回录制列表" onClick={goBack} style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
          <ArrowLeft size={14} />
          返回 Dashboard
        </button>
      </div>
    );
  }

  const selectedIndex = steps.findIndex((s) => s.id === selectedStepId);
  const selected = selectedIndex >= 0 ? steps[selectedIndex] : null;
  return (
    <>
      {slots.left && createPortal(<TitleLeft onBack={goBack} />, slots.left)}
      {slots.actions && createPortal(<TitleActions />, slots.actions)}
      <div className="editor-layout">
        <aside className="editor-sidebar">
          <StepList />
        </aside>
        <section className="editor-preview">
          <div className="editor-preview-body">
            {previewMode ? (
              <StepPreview />
            ) : selected ? (
              <StepDetail
                step={selected}
                position={selectedIndex + 1}
                picture={pictureOf(selected)}
                onOpenPicture={() => setLightboxIndex(selectedIndex)}
              />
            ) : (
              <p className="editor-empty-detail" style={{ color: 'var(--text-muted)', textAlign: 'center', marginTop: 80 }}>
                选择左侧步骤以编辑
              </p>
            )}
          </div>
        </section>
      </div>
      {lightboxIndex !== null && steps.length > 0 && (
        <ImageLightbox
          steps={steps}
          index={Math.min(lightboxIndex, steps.length - 1)}
          pictureOf={lightboxPicture}
          onClose={closeLightbox}
          onPrev={prevPicture}
          onNext={nextPicture}
        />
      )}
      <EditorMessages />
      <GenerationBanner />
      <TranscriptionBanner />
      <FindReplacePanel />
      <AnnotationHost />
      <RedactionHost />
      <PublishHost />
      <CloudSavePrompt />
    </>
  );
}
