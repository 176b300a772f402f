// The yardstick of the library benchmark: a virtual grid of plain text cells with the library's
// geometry and overscan, and nothing else.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef } from "react";
import { createRoot } from "react-dom/client";

const TOTAL = 100_000;
const COLUMNS = 6;

function Bare() {
  const scroll = useRef<HTMLDivElement>(null);
  const rows = Math.ceil(TOTAL / COLUMNS);
  const v = useVirtualizer({ count: rows, getScrollElement: () => scroll.current, estimateSize: () => 163, overscan: 4, gap: 16, paddingStart: 16, paddingEnd: 16 });
  return (
    <div ref={scroll} className="scroll library-scroll">
      <div style={{ height: v.getTotalSize(), position: "relative" }} data-testid="library-grid">
        {v.getVirtualItems().map((row) => (
          <div key={row.key} className="row" style={{ transform: `translateY(${row.start}px)` }}>
            {Array.from({ length: COLUMNS }, (_, c) => row.index * COLUMNS + c)
              .filter((i) => i < TOTAL)
              .map((i) => (
                <div key={i} className="cell" role="option" aria-selected={false} data-testid={`cell-${i}`}>
                  Datei {i}
                </div>
              ))}
          </div>
        ))}
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<Bare />);
