// The recorded sample's player: play and pause, the elapsed time, a seek bar and the duration.
import { useRef, useState, type KeyboardEvent } from "react";
import { playerTime } from "../state/playerTime";
import { PauseIcon, PlayIcon } from "./VoiceIcons";

const SEEK_STEP = 0.25;

export function SamplePlayer({ url }: { url: string }) {
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [buffering, setBuffering] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [duration, setDuration] = useState<number | null>(null);
  // Whether a drag on the seek bar interrupted playing.
  const resumeAfterSeek = useRef(false);

  const readDuration = () => {
    const value = audio.current?.duration;
    setDuration(value !== undefined && Number.isFinite(value) && value > 0 ? value : null);
  };
  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (element.paused) void element.play().catch(() => setPlaying(false));
    else element.pause();
  };
  const startSeek = () => {
    const element = audio.current;
    if (!element || resumeAfterSeek.current) return;
    resumeAfterSeek.current = !element.paused;
    element.pause();
  };
  const endSeek = () => {
    if (!resumeAfterSeek.current) return;
    resumeAfterSeek.current = false;
    void audio.current?.play().catch(() => setPlaying(false));
  };
  const onSeekKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== " ") return;
    event.preventDefault();
    toggle();
  };

  return (
    <div className="sample-player">
      <audio
        ref={audio}
        src={url}
        preload="metadata"
        onLoadedMetadata={readDuration}
        onDurationChange={readDuration}
        onTimeUpdate={(event) => setElapsed(event.currentTarget.currentTime)}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onWaiting={() => setBuffering(true)}
        onPlaying={() => setBuffering(false)}
        onCanPlay={() => setBuffering(false)}
      />
      <button type="button" className="icon-button player-button" aria-label={playing ? "Pause" : "Play"} onClick={toggle}>
        {playing ? <PauseIcon /> : <PlayIcon />}
        {playing && buffering && <span className="spinner player-spinner" aria-hidden="true" />}
      </button>
      <span className="player-time">{playerTime(elapsed)}</span>
      <input
        type="range"
        className="player-seek"
        aria-label="Position"
        min={0}
        max={duration ?? 0}
        step={SEEK_STEP}
        value={Math.min(elapsed, duration ?? 0)}
        disabled={duration === null}
        onPointerDown={startSeek}
        onPointerUp={endSeek}
        onKeyDown={onSeekKey}
        onChange={(event) => {
          const element = audio.current;
          const time = Number(event.target.value);
          if (element) element.currentTime = time;
          setElapsed(time);
        }}
      />
      <span className="player-time">{playerTime(duration)}</span>
    </div>
  );
}
