// Every window loads this same page; the window's label decides its role.
import { currentWindowLabel } from "./bridge.ts";
import { DetachedPanel } from "./DetachedPanel.tsx";
import { MainWindow } from "./MainWindow.tsx";

export function Root() {
  const label = currentWindowLabel();
  if (label === "panel-develop") return <DetachedPanel which="develop" />;
  if (label === "panel-looks") return <DetachedPanel which="looks" />;
  return <MainWindow />;
}
