// The application icon, bundled with the page so every window shows the same asset.
import iconUrl from "./app-icon.png";

export function AppIcon() {
  return <img src={iconUrl} alt="" />;
}
