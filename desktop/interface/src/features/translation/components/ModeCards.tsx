// The translation mode as two cards that work as one radio group.
import { MODE_CARDS, selectedMode, type ModeCard } from "../state/modeCards";

export function ModeCards(props: { latencyMode: unknown; onChange: (value: ModeCard["value"]) => void }) {
  const selected = selectedMode(props.latencyMode);
  return (
    <fieldset className="mode-cards">
      <legend>Translation mode:</legend>
      <div className="mode-card-row">
        {MODE_CARDS.map((card) => (
          <label key={card.value} className={`mode-card${card.value === selected ? " selected" : ""}`}>
            <input
              type="radio"
              name="translation-mode"
              value={card.value}
              checked={card.value === selected}
              onChange={() => props.onChange(card.value)}
            />
            <span className="mode-card-title">
              {card.title}
              {card.badge && <span className="mode-card-badge">{card.badge}</span>}
            </span>
            <span className="mode-card-subtitle">{card.subtitle}</span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}
