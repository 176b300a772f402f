// The inspector of one entry, the bar for several, and the two dialogs of the library.
import { X } from "lucide-react";
import { type FormEvent, type Ref, useLayoutEffect, useRef, useState } from "react";
import { Button, type Fact, FactList, MoreMenu, Notice, ProgressBar, SelectField, StatusWord } from "../../components";
import type { Collection, EntryStatus, LibraryEntry } from "../../store";
import { texts } from "../../texts";
import { formatBytes, formatDateTime, formatRelativeDay } from "../../texts/format";
import { Thumb } from "./Cells";

const t = texts.library;
const STATUSES: EntryStatus[] = ["draft", "approved", "archived"];

export type HandOff = "print" | "mockup" | "cutout";

// The surround of the image previews; the rest of the library keeps the theme's own colours.
export type SurroundWord = "hell" | "mittel" | "dunkel";

export interface InspectorProps {
  entry: LibraryEntry;
  surround: SurroundWord;
  tags: readonly string[];
  collections: readonly Collection[];
  programName: string | null;
  savedVisible: boolean;
  handOffs: readonly HandOff[];
  nowMs: number;
  tagInputRef: Ref<HTMLInputElement>;
  onPatchCollection: (collection: string | null) => void;
  onPatchStatus: (status: EntryStatus) => void;
  onAddTag: (input: string) => void;
  onRemoveTag: (tag: string) => void;
  onOpen: () => void;
  onHandOff: (to: HandOff) => void;
  onReveal: () => void;
}

const HANDOFF_LABELS: Record<HandOff, string> = { print: t.toPrint, mockup: t.toMockup, cutout: t.toCutout };

export function Inspector(p: InspectorProps) {
  const { entry } = p;
  const [tagText, setTagText] = useState("");
  // Each added tag lengthens the list above the form: the field being typed in is kept in view.
  const tagForm = useRef<HTMLFormElement>(null);
  useLayoutEffect(() => {
    const form = tagForm.current;
    if (form && form.contains(document.activeElement)) form.scrollIntoView({ block: "nearest" });
  }, [p.tags.length]);
  const facts: Fact[] = [
    { label: t.facts.path, value: <span className="data library-select">{entry.relPath}</span> },
    { label: t.facts.size, value: formatBytes(entry.size) },
  ];
  if (entry.widthPx && entry.heightPx) facts.push({ label: t.facts.dimensions, value: t.pixels(entry.widthPx, entry.heightPx) });
  facts.push(
    { label: t.facts.modified, value: `${formatRelativeDay(entry.modifiedAt, p.nowMs)} · ${formatDateTime(entry.modifiedAt)}` },
    { label: t.facts.author, value: entry.meta.author || texts.common.none },
  );
  const submitTag = (e: FormEvent) => {
    e.preventDefault();
    p.onAddTag(tagText);
    setTagText("");
  };
  return (
    <div className="library-inspector" data-testid="entry-inspector">
      <div className="library-inspector-preview" data-umfeld={p.surround}>
        <Thumb entry={entry} />
      </div>
      <h2 className="t-section library-select">{entry.fileName}</h2>
      <FactList facts={facts} />
      {entry.conflict && (
        <Notice kind="warn" title={t.conflictTitle}>
          {entry.conflict.originalRelPath ? t.conflictText(entry.conflict.originalRelPath) : t.conflictTextPlain}
        </Notice>
      )}
      <SelectField
        label={t.collection}
        value={entry.meta.collection ?? ""}
        options={[{ value: "", label: t.noCollection }, ...p.collections.map((c) => ({ value: c.id, label: c.name }))]}
        onChange={(v) => p.onPatchCollection(v === "" ? null : v)}
      />
      <SelectField
        label={t.status}
        value={entry.meta.status}
        options={STATUSES.map((s) => ({ value: s, label: t.statuses[s] }))}
        onChange={(v) => p.onPatchStatus(v as EntryStatus)}
      />
      <section className="library-tags" aria-labelledby="library-tags-head">
        <div className="library-tags-head">
          <h3 id="library-tags-head" className="t-label">
            {t.tags}
          </h3>
          {p.savedVisible && <StatusWord kind="ok">{t.saved}</StatusWord>}
        </div>
        <ul className="library-tag-list">
          {p.tags.map((tag) => (
            <li key={tag} className="library-chip">
              {tag}
              <button type="button" className="library-chip-remove" aria-label={t.tagRemove(tag)} onClick={() => p.onRemoveTag(tag)}>
                <X size={14} aria-hidden />
              </button>
            </li>
          ))}
        </ul>
        <form ref={tagForm} className="library-tag-form" onSubmit={submitTag}>
          <input
            ref={p.tagInputRef}
            value={tagText}
            placeholder={t.tagPlaceholder}
            aria-label={t.tagAdd}
            data-testid="tag-input"
            onChange={(e) => setTagText(e.target.value)}
          />
          <Button type="submit" small>
            {t.tagAdd}
          </Button>
        </form>
      </section>
      {entry.sidecarMissing && <p className="t-meta">{t.sidecarMissing}</p>}
      <div className="library-inspector-actions">
        <Button variant="primary" combo="mod+enter" onClick={p.onOpen} data-testid="entry-open">
          {p.programName ? t.openIn(p.programName) : t.open}
        </Button>
        {entry.kind === "image" &&
          p.handOffs.map((to) => (
            <Button key={to} onClick={() => p.onHandOff(to)} data-testid={to === "print" ? "entry-print" : undefined}>
              {HANDOFF_LABELS[to]}
            </Button>
          ))}
        <Button onClick={p.onReveal}>{t.reveal}</Button>
      </div>
    </div>
  );
}

export interface MultiBarProps {
  count: number;
  collections: readonly Collection[];
  canPrint: boolean;
  onTags: () => void;
  onCollection: (id: string | null) => void;
  onPrint: () => void;
  onReveal: () => void;
  onClear: () => void;
  onPack: () => void;
  packing: { done: number; total: number } | null;
}

export function MultiBar(p: MultiBarProps) {
  return (
    <section className="library-multibar" data-region="output" aria-label={texts.common.region.output} data-testid="multibar">
      <strong className="data">{t.selected(p.count)}</strong>
      <Button onClick={p.onTags}>{t.setTags}</Button>
      <span className="library-multibar-menu">
        <span className="t-label">{t.collection}</span>
        <MoreMenu
          label={t.collection}
          entries={[
            ...p.collections.map((c) => ({ id: c.id, label: c.name, onSelect: () => p.onCollection(c.id) })),
            { id: "__none", label: t.noCollection, separatorBefore: p.collections.length > 0, onSelect: () => p.onCollection(null) },
          ]}
        />
      </span>
      {p.canPrint && <Button onClick={p.onPrint}>{t.toPrint}</Button>}
      <Button onClick={p.onReveal}>{t.reveal}</Button>
      <Button onClick={p.onPack} disabled={p.packing !== null} data-testid="multibar-pack">
        {t.packAction}
      </Button>
      {p.packing && (
        <span className="library-multibar-menu" data-testid="multibar-packing">
          <ProgressBar thin value={p.packing.total > 0 ? p.packing.done / p.packing.total : null} label={t.packAction} />
          <span className="data t-meta">{t.packProgress(p.packing.done, p.packing.total)}</span>
        </span>
      )}
      <Button variant="text" onClick={p.onClear}>
        {t.clearSelection}
      </Button>
    </section>
  );
}
