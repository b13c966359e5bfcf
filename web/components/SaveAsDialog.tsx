import { ChevronRight, File, FileText, Folder, FolderOpen, HardDrive, Monitor, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { errorText, invoke } from '../services/bridge';
import {
  baseName,
  breadcrumbs,
  filterLabel,
  folderKind,
  formatEntryTime,
  matchesFilter,
  needsOverwrite,
  saveTarget,
  startFolder,
  type DirEntry,
  type FileFilter,
  type FolderEntry,
  type FolderKind,
} from './saveAs';

export interface SaveAsDialogProps {
  isOpen: boolean;
  title: string;
  defaultName: string;
  filters: FileFilter[];
  onClose: () => void;
  onSave: (path: string) => void;
}

const folderKindIcons: Record<FolderKind, typeof Folder> = {
  desktop: Monitor,
  documents: FileText,
  downloads: FolderOpen,
  pictures: Folder,
  videos: Folder,
  music: Folder,
  user: Folder,
  folder: Folder,
};

// A folder may hold thousands of entries: only the rows in view, and a few
// on either side, are drawn, all of one height, the rest stood in for by
// padding, so a large listing costs what a small one does.
const ENTRY_HEIGHT = 28;
const OVERSCAN = 10;

export function folderIconFor(label: string) {
  return folderKindIcons[folderKind(label)];
}

// The front end's own save dialog: it hands back a full path and writes
// nothing itself; its caller removes it on save and on close. It is drawn
// into the body, outside the shell's dark element, so that it stays light
// in both modes like every other dialog.
export function SaveAsDialog(props: SaveAsDialogProps) {
  const { isOpen, defaultName, filters, onClose, onSave } = props;
  const [knownFolders, setKnownFolders] = useState<FolderEntry[]>([]);
  const [drives, setDrives] = useState<FolderEntry[]>([]);
  const [currentPath, setCurrentPath] = useState('');
  const [activePlace, setActivePlace] = useState('');
  const [entries, setEntries] = useState<DirEntry[]>([]);
  const [selectedEntry, setSelectedEntry] = useState<DirEntry | null>(null);
  const [fileName, setFileName] = useState(defaultName);
  const [filterIndex, setFilterIndex] = useState(0);
  const [loading, setLoading] = useState(false);
  const [errorMsg, setErrorMsg] = useState('');
  const [overwritePath, setOverwritePath] = useState<string | null>(null);
  // Why the typed path cannot be saved to; shown in place of the listing
  // until the name or the folder changes.
  const [saveError, setSaveError] = useState('');
  // One save at a time: a second Enter while a typed folder is checked does
  // nothing.
  const checking = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const nameRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const measureList = () => {
    const el = listRef.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight });
  };
  // A new listing starts at its top.
  useLayoutEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
    measureList();
  }, [entries, filterIndex]);

  useEffect(() => {
    if (!isOpen) return;
    let live = true;
    Promise.all([invoke<FolderEntry[]>('get_known_folders'), invoke<FolderEntry[]>('get_drives')]).then(
      ([known, drv]) => {
        if (!live) return;
        setKnownFolders(known);
        setDrives(drv);
        const start = startFolder(known, drv);
        setCurrentPath(start);
        setActivePlace(start);
        setSelectedEntry(null);
        setFileName(defaultName);
        setFilterIndex(0);
        setErrorMsg('');
      },
      (e) => {
        if (live) setErrorMsg(`Failed to initialize: ${errorText(e)}`);
      },
    );
    nameRef.current?.focus();
    nameRef.current?.select();
    return () => {
      live = false;
    };
    // The default name is taken once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);

  // Only the answer for the folder still listed is applied.
  useEffect(() => {
    if (currentPath === '') return;
    let current = true;
    setLoading(true);
    setErrorMsg('');
    invoke<DirEntry[]>('list_directory', { path: currentPath }).then(
      (list) => {
        if (!current) return;
        setEntries(list);
        setLoading(false);
      },
      (e) => {
        if (!current) return;
        setEntries([]);
        setErrorMsg(`Failed to load directory: ${errorText(e)}`);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [currentPath]);

  if (!isOpen) return null;

  const navigateTo = (path: string) => {
    setCurrentPath(path);
    setActivePlace(path);
    setSelectedEntry(null);
    setSaveError('');
  };

  const filter = filters[filterIndex];
  const ext = filter?.extensions[0] ?? '';
  const shown = entries.filter((e) => matchesFilter(e, filter));
  const saveOrAsk = (path: string, name: string, listing: readonly DirEntry[]) => {
    if (needsOverwrite(listing, name)) setOverwritePath(path);
    else onSave(path);
  };
  const trySave = () => {
    if (checking.current) return;
    const target = saveTarget(currentPath, fileName, ext);
    if (target === null) return;
    if (target.kind === 'invalid') {
      setSaveError(target.reason);
      return;
    }
    if (target.kind === 'here') {
      saveOrAsk(target.path, target.name, entries);
      return;
    }
    // A folder typed by hand must exist; its listing also tells whether the
    // file is there already.
    checking.current = true;
    invoke<DirEntry[]>('list_directory', { path: target.folder }).then(
      (listing) => {
        checking.current = false;
        if (mounted.current) saveOrAsk(target.path, target.name, listing);
      },
      (e) => {
        checking.current = false;
        if (mounted.current) setSaveError(`Cannot save here: ${errorText(e)}`);
      },
    );
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      trySave();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }
  };

  const crumbs = breadcrumbs(currentPath);
  const first = Math.max(0, Math.floor(view.top / ENTRY_HEIGHT) - OVERSCAN);
  const last = Math.min(shown.length, Math.ceil((view.top + view.height) / ENTRY_HEIGHT) + OVERSCAN);
  const place = (p: FolderEntry, Icon: typeof Folder) => (
    <button
      key={p.path}
      type="button"
      className={`saveas-place${p.path === activePlace ? ' active' : ''}`}
      onClick={() => navigateTo(p.path)}
    >
      <Icon size={14} />
      <span>{p.name}</span>
    </button>
  );

  return createPortal(
    <div className="saveas-veil">
      <div className="saveas-dialog" role="dialog" aria-label={props.title} onKeyDown={onKeyDown}>
        <div className="saveas-header">
          <span className="saveas-title">{props.title}</span>
          <button type="button" className="saveas-close" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="saveas-body">
          <div className="saveas-sidebar">
            <div className="saveas-section">常用文件夹</div>
            {knownFolders.map((p) => place(p, folderIconFor(p.name)))}
            <div className="saveas-section">磁盘驱动器</div>
            {drives.map((p) => place(p, HardDrive))}
          </div>
          <div className="saveas-content">
            <div className="saveas-crumbs">
              {crumbs.map((c, i) =>
                i === crumbs.length - 1 ? (
                  <span key={c.path} className="saveas-crumb current">
                    {c.label}
                  </span>
                ) : (
                  <span key={c.path} className="saveas-crumb-wrap">
                    <button type="button" className="saveas-crumb" onClick={() => navigateTo(c.path)}>
                      {c.label}
                    </button>
                    <ChevronRight size={12} />
                  </span>
                ),
              )}
            </div>
            <div className="saveas-list" ref={listRef} onScroll={measureList}>
              {loading ? (
                <div className="saveas-note">加载中...</div>
              ) : errorMsg || saveError ? (
                <div className="saveas-error">{saveError || errorMsg}</div>
              ) : shown.length === 0 ? (
                <div className="saveas-note">此文件夹为空</div>
              ) : (
                <div style={{ paddingTop: first * ENTRY_HEIGHT, paddingBottom: (shown.length - last) * ENTRY_HEIGHT }}>
                  {shown.slice(first, last).map((e) => (
                    <div
                      key={e.path}
                      className={`saveas-entry${selectedEntry?.path === e.path ? ' selected' : ''}`}
                      onClick={() => {
                        if (e.is_dir) return;
                        setSelectedEntry(e);
                        setFileName(e.name);
                      }}
                      onDoubleClick={() => {
                        if (e.is_dir) navigateTo(`${e.path}/`);
                      }}
                    >
                      {e.is_dir ? <Folder size={14} className="saveas-folder-icon" /> : <File size={14} className="saveas-file-icon" />}
                      <span className="saveas-entry-name">{e.name}</span>
                      <span className="saveas-entry-time">{formatEntryTime(e.modified)}</span>
                    </div>
                  ))}
                </div>
              )}
            </div>
          </div>
        </div>
        <div className="saveas-footer">
          <div className="saveas-fields">
            <label>
              <span>文件名(N):</span>
              <input
                ref={nameRef}
                type="text"
                placeholder="输入文件名"
                value={fileName}
                onChange={(e) => {
                  setFileName(e.target.value);
                  setSaveError('');
                }}
              />
            </label>
            <label>
              <span>保存类型(T):</span>
              <select value={filterIndex} onChange={(e) => setFilterIndex(Number(e.target.value))}>
                {filters.map((f, i) => (
                  <option key={i} value={i}>
                    {filterLabel(f)}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <div className="saveas-buttons">
            <button type="button" className="btn btn-primary" data-tip="保存到当前文件夹" disabled={fileName.trim() === ''} onClick={trySave}>
              保存(S)
            </button>
            <button type="button" className="btn" data-tip="不保存，关闭" onClick={onClose}>
              取消
            </button>
          </div>
        </div>
        {overwritePath !== null && (
          <div className="saveas-overwrite">
            <div className="saveas-overwrite-box">
              <strong>确认另存为</strong>
              <p>
                {baseName(overwritePath)} 已存在。
                <br />
                是否覆盖？
              </p>
              <div className="saveas-overwrite-buttons">
                <button
                  type="button"
                  className="btn btn-primary"
                  data-tip="覆盖掉原来的文件"
                  onClick={() => {
                    const path = overwritePath;
                    setOverwritePath(null);
                    onSave(path);
                  }}
                >
                  是(Y)
                </button>
                <button type="button" className="btn" data-tip="不覆盖，换个名字或位置再存" onClick={() => setOverwritePath(null)}>
                  否(N)
                </button>
              </div>
            </div>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
