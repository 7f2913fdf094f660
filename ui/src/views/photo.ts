// A chosen picture made ready for upload: its middle square, 400 x 400, on white, as a JPEG.

export const PHOTO_SIDE = 400;
export const PHOTO_QUALITY = 0.86;
export const CANNOT_OPEN = "That picture couldn't be opened. Choose a JPEG, PNG or WebP image.";
export const CANNOT_PREPARE = "That picture couldn't be prepared. Try again.";

// The square of the picture that is kept: its middle, as large as the shorter side.
export function middleSquare(width: number, height: number): { left: number; top: number; side: number } {
  const side = Math.min(width, height);
  return { left: (width - side) / 2, top: (height - side) / 2, side };
}

export async function preparePhoto(file: Blob): Promise<Uint8Array> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file, { imageOrientation: "from-image" });
  } catch {
    throw CANNOT_OPEN;
  }
  try {
    const canvas = document.createElement("canvas");
    canvas.width = PHOTO_SIDE;
    canvas.height = PHOTO_SIDE;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw CANNOT_PREPARE;
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, PHOTO_SIDE, PHOTO_SIDE);
    ctx.imageSmoothingQuality = "high";
    const { left, top, side } = middleSquare(bitmap.width, bitmap.height);
    ctx.drawImage(bitmap, left, top, side, side, 0, 0, PHOTO_SIDE, PHOTO_SIDE);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", PHOTO_QUALITY));
    if (!blob) throw CANNOT_PREPARE;
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    bitmap.close();
  }
}
