export function Root() {
  return <div className="app qrvn-base">QRVN Tonalith</div>;
}
