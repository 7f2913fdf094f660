import "./index.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./mock/install";

import { App } from "./frame/App";
import { shell } from "./frame/shell";
import { chooseView, labelOutsideShell, windowClass } from "./frame/windowKind";

const search = window.location.search;
const kind = chooseView(search, () => (shell ? shell.label : labelOutsideShell(search)));
const cls = windowClass(kind);
if (cls) document.documentElement.classList.add(cls);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App kind={kind} />
  </StrictMode>,
);
