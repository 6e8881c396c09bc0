import "./index.css";

import { createRoot } from "react-dom/client";

import { ScreenRoot } from "./ScreenRoot";

createRoot(document.getElementById("root")!).render(<ScreenRoot />);
