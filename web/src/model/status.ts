// How a status word reads: its colour and pictogram follow the kind, rows and checks pick it.
export type StatusKind = "ok" | "warn" | "error" | "open" | "info" | "plain";
