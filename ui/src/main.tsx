import "./index.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./frame/App";
import { shell } from "./frame/shell";
import { chooseView, labelOutsideShell, windowClass } from "./frame/windowKind";

// The mock backend answers an ordinary browser in development and preview builds only; the
// program's own build leaves it out, so no embedded page can fall back to sample data.
if (import.meta.env.MODE !== "production") await import("./mock/install");

const search = window.location.search;
const kind = chooseView(search, () => (shell ? shell.label : labelOutsideShell(search)));
const cls = windowClass(kind);
if (cls) document.documentElement.classList.add(cls);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App kind={kind} />
  </StrictMode>,
);
