// The two animation frames of the brand mark, shown in turn every 0.1 s (see styles.css).
export function BrandAnimation({ size }: { size: number }) {
  return (
    <span className="brand-animation" style={{ width: size, height: size }} aria-hidden="true">
      <img src="/icons/Animation-1.svg" alt="" width={size} height={size} />
      <img src="/icons/Animation-2.svg" alt="" width={size} height={size} />
    </span>
  );
}
