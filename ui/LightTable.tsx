// The session's light table: every imported photo as a thumbnail of the file
// itself (not the developed preview), and the button that adds more.
import { Upload } from "lucide-react";
import type { Photo } from "./types.ts";

export interface LightTableProps {
  photos: readonly Photo[];
  selectedIndex: number;
  onSelect: (index: number) => void;
  onAdd: () => void;
}

export function LightTable({ photos, selectedIndex, onSelect, onAdd }: LightTableProps) {
  return (
    <div className="filmstrip">
      <div className="striphead">
        <strong>SESSION LIGHTTABLE</strong>
        <span>{photos.length} PHOTOS</span>
      </div>
      <div className="thumbs">
        {photos.map((photo, i) => (
          <button
            type="button"
            key={i}
            className={`thumb ${i === selectedIndex ? "selected" : ""}`}
            // The name is cut to the thumbnail's width; the tooltip holds all of it.
            title={photo.name}
            onClick={() => onSelect(i)}
          >
            <img src={photo.url} alt="" />
            <span>{photo.name}</span>
          </button>
        ))}
        <button type="button" className="addthumb" onClick={onAdd}>
          <Upload size={19} />
          <span>ADD PHOTOS</span>
        </button>
      </div>
    </div>
  );
}
