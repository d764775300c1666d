// The file name a voice sample is uploaded under, by its media type.
export function sampleFileName(mediaType: string): string {
  const type = mediaType.toLowerCase();
  if (type.includes("mp4") || type.includes("mpeg")) return "personal-voice.m4a";
  if (type.includes("ogg")) return "personal-voice.ogg";
  if (type.includes("webm")) return "personal-voice.webm";
  return "personal-voice.wav";
}
