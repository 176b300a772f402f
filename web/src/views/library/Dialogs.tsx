// The library's dialogs: tags for several entries at once, and the quick view that steps through
// the list with the arrow keys.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, Dialog, IconButton } from "../../components";
import { onModEnter } from "../../model/keys";
import type { LibraryEntry } from "../../store";
import { texts } from "../../texts";
import type { SurroundWord } from "./Inspector";

const t = texts.library;

export function BulkTagsDialog({ open, onClose, onAdd }: { open: boolean; onClose: () => void; onAdd: (input: string) => void }) {
  const [text, setText] = useState("");
  const [input, setInput] = useState<HTMLInputElement | null>(null);
  useEffect(() => {
    if (open) input?.focus();
  }, [open, input]);
  const submit = () => {
    onAdd(text);
    setText("");
  };
  return (
    <Dialog
      open={open}
      title={t.setTags}
      onClose={onClose}
      testId="bulk-tags-dialog"
      onKeyDown={onModEnter(submit)}
      footer={
        <>
          <Button onClick={onClose}>{texts.common.cancel}</Button>
          <Button variant="primary" combo="mod+enter" onClick={submit}>
            {t.bulkAdd}
          </Button>
        </>
      }
    >
      <p className="t-meta">{t.bulkHelp}</p>
      <input
        ref={setInput}
        value={text}
        placeholder={t.tagAdd}
        aria-label={t.tagAdd}
        data-testid="bulk-tags-input"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.ctrlKey && !e.metaKey) {
            e.preventDefault();
            submit();
          }
        }}
      />
    </Dialog>
  );
}

export interface QuickViewProps {
  surround: SurroundWord;
  index: number | null;
  total: number;
  entry: LibraryEntry | null;
  onMove: (index: number) => void;
  onClose: () => void;
}

export function QuickView({ surround, index, total, entry, onMove, onClose }: QuickViewProps) {
  const open = index !== null;
  const move = (delta: number) => {
    if (index === null) return;
    onMove(Math.min(total - 1, Math.max(0, index + delta)));
  };
  return (
    <Dialog
      open={open}
      wide
      title={entry?.fileName ?? t.quickView}
      onClose={onClose}
      testId="quick-view"
      onKeyDown={(e) => {
        if (e.key === "ArrowRight") {
          e.preventDefault();
          move(1);
        } else if (e.key === "ArrowLeft") {
          e.preventDefault();
          move(-1);
        }
      }}
      footerStart={
        <>
          <IconButton icon={ChevronLeft} label={t.previous} onClick={() => move(-1)} />
          <IconButton icon={ChevronRight} label={t.next} onClick={() => move(1)} />
        </>
      }
      footer={<Button onClick={onClose}>{texts.common.close}</Button>}
    >
      <div className="library-quick" data-umfeld={surround}>{entry?.thumbnailUrl ? <img src={entry.thumbnailUrl} alt="" decoding="async" /> : null}</div>
    </Dialog>
  );
}
