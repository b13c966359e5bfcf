import { Circle, CircleCheck, CircleX, Code, EllipsisVertical, FileText, FileType, Pause, Pencil, Play, Search, Square, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { SaveAsDialog } from '../../components/SaveAsDialog';
import { defaultExportFileName } from '../../components/saveAs';
import { errorText, invoke, message } from '../../services/bridge';
import { exportPictureNote, readExportReply } from '../../services/exportReply';
import { createNoticeSlot, type Notice, type NoticeSlot } from '../../shell/notice';
import { useAuthStore } from '../../stores/authStore';
import {
  allSelected,
  DASHBOARD_PAGE_KEY,
  EXPORT_FORMATS,
  filterRecordings,
  formatRelativeTime,
  menuPosition,
  pageRows,
  parseStoredPage,
  statusLabel,
  storedTitle,
  toggleHeader,
  toggleOne,
  totalPages,
  type ExportFormat,
  type RecordingSummary,
} from './dashboard';

export interface DashboardPageProps {
  onEdit: (recordingId: string) => void;
  onStartRecording: () => void;
  onPauseRecording: () => void;
  onResumeRecording: () => void;
  onStopRecording: () => void;
  recording: boolean;
  isPaused: boolean;
  locationKey: string;
}

const START_TIP = '开始录制\n之后在任何软件里正常操作即可，岚栈会自动截图并记录每一步；若已开「语音」，会一并开麦';

interface MenuState {
  id: string;
  top: number;
  left: number;
  visible: boolean;
  anchor: HTMLElement;
}

// One text field that commits once per edit, on Enter or when it loses the
// focus, and closes without a command on Escape.
function EditField({
  className,
  value,
  onChange,
  onCommit,
  onCancel,
  focusKey,
}: {
  className: string;
  value: string;
  onChange: (v: string) => void;
  onCommit: () => void;
  onCancel: () => void;
  focusKey: number;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    done.current = false;
    ref.current?.focus();
    ref.current?.select();
  }, [focusKey]);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit();
    else onCancel();
  };
  return (
    <input
      ref={ref}
      type="text"
      className={className}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
      onBlur={() => finish(true)}
    />
  );
}

function RecButtons(props: DashboardPageProps & { empty?: boolean }) {
  if (!props.recording) {
    return (
      <button type="button" className={props.empty ? 'empty-state-btn rec-btn' : 'rec-btn rec-start'} data-tip={START_TIP} onClick={props.onStartRecording}>
        <Circle size={props.empty ? 10 : 14} fill="currentColor" /> 开始录制
      </button>
    );
  }
  return (
    <div className="dashboard-rec-controls">
      {props.isPaused ? (
        <button type="button" className="rec-btn rec-resume" data-tip={'恢复录制\n继续截图、记录你的操作'} onClick={props.onResumeRecording}>
          <Play size={14} /> 恢复
        </button>
      ) : (
        <button type="button" className="rec-btn rec-pause" data-tip={'暂停录制\n暂停期间不再截图，语音也一并停止'} onClick={props.onPauseRecording}>
          <Pause size={14} /> 暂停
        </button>
      )}
      <button type="button" className="rec-btn rec-stop" data-tip={'停止录制并保存\n停止后会自动合并重复点击/连续输入，并把语音转成文字补进步骤'} onClick={props.onStopRecording}>
        <Square size={14} fill="currentColor" /> 停止
      </button>
    </div>
  );
}

export function DashboardPage(props: DashboardPageProps) {
  const { onEdit, locationKey } = props;
  const userId = useAuthStore((s) => s.siteUser?.id ?? null);

  const [recordings, setRecordings] = useState<RecordingSummary[]>([]);
  const [listLoaded, setListLoaded] = useState(false);
  // Until the first answer the page cannot tell an empty list from one on
  // its way: a slow answer would show "no recordings" and "0" meanwhile.
  const [listArrived, setListArrived] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [currentPage, setCurrentPageState] = useState(() => parseStoredPage(sessionStorage.getItem(DASHBOARD_PAGE_KEY)));
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [renameText, setRenameText] = useState('');
  const [renameFocus, setRenameFocus] = useState(0);
  const [appNameEditId, setAppNameEditId] = useState<string | null>(null);
  const [appNameText, setAppNameText] = useState('');
  const [exportTarget, setExportTarget] = useState<{ id: string; format: ExportFormat } | null>(null);
  const [toast, setToast] = useState<Notice | null>(null);

  const toastSlot = useRef<NoticeSlot | null>(null);
  toastSlot.current ??= createNoticeSlot(setToast);
  useEffect(() => () => toastSlot.current?.dispose(), []);
  const showToast = (type: 'success' | 'error', text: string) => toastSlot.current?.show(type, text);

  const setCurrentPage = useCallback((page: number) => {
    setCurrentPageState(page);
    sessionStorage.setItem(DASHBOARD_PAGE_KEY, String(page));
  }, []);

  // The load started last wins over any earlier one still running.
  const loadSeq = useRef(0);
  const loadList = useCallback(() => {
    const seq = ++loadSeq.current;
    setListLoaded(false);
    invoke<RecordingSummary[]>('list_recordings').then(
      (list) => {
        if (seq !== loadSeq.current) return;
        setRecordings(list);
        setListLoaded(true);
        setListArrived(true);
      },
      (e) => {
        if (seq !== loadSeq.current) return;
        console.error('Failed to list recordings:', e);
        setListArrived(true);
      },
    );
  }, []);

  useEffect(() => {
    loadList();
  }, [loadList, locationKey, userId]);

  const firstUser = useRef(true);
  useEffect(() => {
    if (firstUser.current) {
      firstUser.current = false;
      return;
    }
    setCurrentPage(1);
  }, [userId, setCurrentPage]);

  const filtered = filterRecordings(recordings, searchText);
  const pages = totalPages(filtered.length);
  const rows = pageRows(filtered, currentPage);
  const pageIds = rows.map((r) => r.id);

  useEffect(() => {
    if (listLoaded && currentPage > pages) setCurrentPage(pages);
  }, [listLoaded, currentPage, pages, setCurrentPage]);

  // Lay the menu out first, then move it above its button when it would
  // pass the window's bottom.
  const menuRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!menu || menu.visible || !menuRef.current) return;
    const box = menu.anchor.getBoundingClientRect();
    const pos = menuPosition(box, menuRef.current.offsetHeight, window.innerHeight);
    setMenu({ ...menu, ...pos, visible: true });
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (menuRef.current?.contains(target) || menu.anchor.contains(target)) return;
      setMenu(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [menu]);

  const toggleMenu = (id: string, anchor: HTMLElement) => {
    if (menu?.id === id) {
      setMenu(null);
      return;
    }
    const box = anchor.getBoundingClientRect();
    setMenu({ id, anchor, top: box.bottom + 4, left: box.right - 160, visible: false });
  };

  const deleteOne = async (id: string) => {
    setMenu(null);
    const yes = await message('确定要删除这条录制吗？此操作不可恢复。', {
      kind: 'warning',
      title: '确认删除',
      okLabel: '删除',
      cancelLabel: '取消',
    }).catch(() => false);
    if (!yes) return;
    try {
      await invoke('delete_recording', { id });
      setRecordings((list) => list.filter((r) => r.id !== id));
      setSelectedIds((sel) => sel.filter((s) => s !== id));
      showToast('success', '已删除');
    } catch (e) {
      console.error('Delete failed:', e);
      showToast('error', `删除失败: ${errorText(e)}`);
    }
  };

  const deleteSelected = async () => {
    const ids = [...selectedIds];
    if (ids.length === 0) return;
    const yes = await message(`确定要删除选中的 ${ids.length} 条录制吗？此操作不可恢复。`, {
      kind: 'warning',
      title: '批量删除',
      okLabel: `删除 ${ids.length} 条`,
      cancelLabel: '取消',
    }).catch(() => false);
    if (!yes) return;
    try {
      const count = await invoke<number>('delete_recordings', { ids });
      setRecordings((list) => list.filter((r) => !ids.includes(r.id)));
      setSelectedIds([]);
      showToast('success', `已删除 ${count} 条录制`);
    } catch (e) {
      console.error('Batch delete failed:', e);
      showToast('error', `批量删除失败: ${errorText(e)}`);
      // The command stops at its first error with the ones before it gone:
      // list again, and keep selected only what is still there.
      const seq = ++loadSeq.current;
      invoke<RecordingSummary[]>('list_recordings').then(
        (list) => {
          if (seq !== loadSeq.current) return;
          setRecordings(list);
          setListLoaded(true);
          setSelectedIds((sel) => sel.filter((s) => list.some((r) => r.id === s)));
        },
        (err) => console.error('Failed to list recordings:', err),
      );
    }
  };

  const startRename = (r: RecordingSummary) => {
    setMenu(null);
    setRenamingId(r.id);
    setRenameText(r.title);
    setRenameFocus((n) => n + 1);
  };

  const commitRename = async (id: string, text: string) => {
    const title = text.trim();
    if (title === '') {
      setRenamingId(null);
      return;
    }
    try {
      await invoke('update_recording_title', { id, title });
      const shown = storedTitle(title);
      setRecordings((list) => list.map((r) => (r.id === id ? { ...r, title: shown } : r)));
      setRenamingId(null);
      setMenu(null);
    } catch (e) {
      console.error('Rename failed:', e);
      showToast('error', errorText(e));
      setRenameFocus((n) => n + 1);
    }
  };

  const commitAppName = async (id: string, text: string) => {
    const appName = text.trim();
    setAppNameEditId(null);
    try {
      await invoke('update_recording_app_name', { id, appName });
      setRecordings((list) => list.map((r) => (r.id === id ? { ...r, app_name: appName } : r)));
    } catch (e) {
      console.error('Update app name failed:', e);
    }
  };

  const runExport = async (id: string, format: ExportFormat, outputPath: string) => {
    setExportTarget(null);
    try {
      const reply = readExportReply(await invoke<unknown>('export_recording', { id, format, outputPath }));
      const note = exportPictureNote(reply);
      showToast('success', note === null ? `导出成功: ${reply.path}` : `导出成功: ${reply.path}（${note}）`);
    } catch (e) {
      console.error('Export failed:', e);
      showToast('error', `导出失败: ${errorText(e)}`);
    }
  };

  const exportRow = exportTarget ? recordings.find((r) => r.id === exportTarget.id) : undefined;
  const exportInfo = exportTarget ? EXPORT_FORMATS[exportTarget.format] : undefined;
  const menuRow = menu ? recordings.find((r) => r.id === menu.id) : undefined;

  const cell = (children: ReactNode, stop = false, className?: string) => (
    <td className={className} onClick={stop ? (e) => e.stopPropagation() : undefined}>
      {children}
    </td>
  );

  return (
    <div className="dashboard-page" aria-busy={!listLoaded}>
      <div className="page-header">
        <h1>我的录制</h1>
        <div className="dashboard-search">
          <Search size={14} />
          <input
            type="text"
            placeholder="搜索录制..."
            value={searchText}
            onChange={(e) => {
              setSearchText(e.target.value);
              setCurrentPage(1);
            }}
          />
        </div>
      </div>

      <div className="dashboard-action-card">
        <p>
          {props.recording
            ? '录制进行中，岚栈会自动捕获你在任何应用中的每一步操作。'
            : '点击「开始录制」后在任何应用中进行操作，岚栈会自动捕获每一步并生成操作指南。'}
        </p>
        <RecButtons {...props} />
      </div>

      <div className="dash-tablebar">
        <h2>录制列表</h2>
        {listArrived && <span className="hint">共 {filtered.length} 条记录</span>}
        {selectedIds.length > 0 && (
          <div className="dash-batchbar">
            <span>已选 {selectedIds.length} 条</span>
            <button type="button" className="dash-batchbar-btn dash-batchbar-del" data-tip={'删除选中的所有录制\n连同截图一起删除，无法恢复'} onClick={() => void deleteSelected()}>
              <Trash2 size={13} /> 批量删除
            </button>
            <button type="button" className="dash-batchbar-btn" data-tip="清空选中，不删除任何东西" onClick={() => setSelectedIds([])}>
              取消选择
            </button>
          </div>
        )}
      </div>

      {rows.length === 0 ? (
        listArrived && (
          <div className="empty-state">
            <div className="empty-state-icon">
              <Play size={28} />
            </div>
            <h3>还没有录制任何操作流程</h3>
            <p>点击下方按钮开始你的第一次录制，岚栈会自动捕获每一步并生成指南。</p>
            <RecButtons {...props} empty />
          </div>
        )
      ) : (
        <>
          <div className="table-container">
            <table className="table dash-table">
              <thead>
                <tr>
                  <th style={{ width: 36 }}>
                    <input
                      type="checkbox"
                      className="dash-check"
                      data-tip="全选/取消本页"
                      checked={allSelected(selectedIds, pageIds)}
                      onChange={() => setSelectedIds((sel) => toggleHeader(sel, pageIds))}
                    />
                  </th>
                  <th>标题</th>
                  <th style={{ width: 120 }}>应用</th>
                  <th style={{ width: 100 }}>状态</th>
                  <th style={{ width: 140 }}>时间</th>
                  <th style={{ width: 60 }} />
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => {
                  const label = statusLabel(r);
                  const flagged = r.ai_generated || r.text_redacted || r.scan_redacted;
                  return (
                    <tr key={r.id} data-id={r.id} className={selectedIds.includes(r.id) ? 'dash-row-selected' : undefined} onClick={() => onEdit(r.id)}>
                      {cell(
                        <input
                          type="checkbox"
                          className="dash-check"
                          checked={selectedIds.includes(r.id)}
                          onChange={() => setSelectedIds((sel) => toggleOne(sel, r.id))}
                        />,
                        true,
                      )}
                      {renamingId === r.id
                        ? cell(
                            <EditField
                              className="dashboard-rename-input"
                              value={renameText}
                              onChange={setRenameText}
                              onCommit={() => void commitRename(r.id, renameText)}
                              onCancel={() => setRenamingId(null)}
                              focusKey={renameFocus}
                            />,
                            true,
                          )
                        : cell(<span className="dashboard-title-link">{r.title || '未命名录制'}</span>)}
                      {appNameEditId === r.id
                        ? cell(
                            <EditField
                              className="dashboard-appname-input"
                              value={appNameText}
                              onChange={setAppNameText}
                              onCommit={() => void commitAppName(r.id, appNameText)}
                              onCancel={() => setAppNameEditId(null)}
                              focusKey={0}
                            />,
                            true,
                          )
                        : cell(
                            <span
                              className="dashboard-app-name"
                              data-tip="点击修改识别到的应用名"
                              onClick={() => {
                                setAppNameEditId(r.id);
                                setAppNameText(r.app_name);
                              }}
                            >
                              {r.app_name || '—'}
                            </span>,
                            true,
                          )}
                      {cell(
                        <span className={`status-badge ${flagged ? 'status-done' : 'status-pending'}`}>
                          <span className="status-dot" />
                          {label}
                        </span>,
                      )}
                      {cell(formatRelativeTime(r.created_at))}
                      {cell(
                        <button type="button" className="btn-icon dash-more" data-tip="更多操作：重命名、导出、删除" onClick={(e) => toggleMenu(r.id, e.currentTarget)}>
                          <EllipsisVertical size={16} />
                        </button>,
                        true,
                      )}
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
          {pages >= 2 && (
            <div className="pagination">
              <button type="button" className="pagination-btn" data-tip="上一页" disabled={currentPage <= 1} onClick={() => setCurrentPage(currentPage - 1)}>
                上一页
              </button>
              {Array.from({ length: pages }, (_, i) => i + 1).map((n) => (
                <button key={n} type="button" className={`pagination-num${n === currentPage ? ' active' : ''}`} data-tip={`第 ${n} 页`} onClick={() => setCurrentPage(n)}>
                  {n}
                </button>
              ))}
              <button type="button" className="pagination-btn" data-tip="下一页" disabled={currentPage >= pages} onClick={() => setCurrentPage(currentPage + 1)}>
                下一页
              </button>
            </div>
          )}
        </>
      )}

      {menu && menuRow && (
        <div ref={menuRef} className="dropdown-menu dropdown-fixed dash-menu" style={{ top: menu.top, left: menu.left, visibility: menu.visible ? 'visible' : 'hidden' }}>
          <button type="button" className="dropdown-item" data-tip="删除这条录制（连同截图，无法恢复）" onClick={() => void deleteOne(menuRow.id)}>
            <Trash2 size={14} /> 删除
          </button>
          <button type="button" className="dropdown-item" data-tip="给这条录制改个名字" onClick={() => startRename(menuRow)}>
            <Pencil size={14} /> 重命名
          </button>
          <div className="dropdown-divider" />
          {(
            [
              ['pdf', '导出 PDF', '导出成 PDF，适合直接发给别人看或打印', <FileText size={14} key="i" />],
              ['html', '导出 HTML', '导出成单个 HTML 文件，带目录，双击即可打开', <Code size={14} key="i" />],
              ['docx', '导出 Word 文档', '导出成 Word 文档，方便交给同事继续编辑', <FileType size={14} key="i" />],
            ] as const
          ).map(([format, text, tip, icon]) => (
            <button
              key={format}
              type="button"
              className="dropdown-item"
              data-tip={tip}
              onClick={() => {
                setMenu(null);
                setExportTarget({ id: menuRow.id, format });
              }}
            >
              {icon} {text}
            </button>
          ))}
        </div>
      )}

      {exportTarget && exportInfo && (
        <SaveAsDialog
          isOpen
          title={`导出为 ${exportInfo.label}`}
          defaultName={defaultExportFileName(exportRow?.title ?? '', exportInfo.ext)}
          filters={[{ name: exportInfo.label, extensions: [exportInfo.ext] }]}
          onClose={() => setExportTarget(null)}
          onSave={(path) => void runExport(exportTarget.id, exportTarget.format, path)}
        />
      )}

      {toast &&
        createPortal(
          <div className={`dash-toast dash-toast-${toast.type}`} role="status">
            {toast.type === 'success' ? <CircleCheck size={20} /> : <CircleX size={20} />}
            <span className="dash-toast-text">{toast.message}</span>
            <button type="button" className="dash-toast-close" title="关闭" onClick={() => toastSlot.current?.clear()}>
              ✕
            </button>
          </div>,
          document.body,
        )}
    </div>
  );
}
