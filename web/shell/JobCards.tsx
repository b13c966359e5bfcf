import { jobCardHeading, jobCardTitle, type JobCard } from './jobCards';

interface JobCardsProps {
  cards: readonly JobCard[];
  onClose: (id: number) => void;
  onOpen: (recordingId: string) => void;
}

export function JobCards({ cards, onClose, onOpen }: JobCardsProps) {
  if (cards.length === 0) return null;
  return (
    <div className="job-cards">
      {cards.map((card) => (
        <div
          key={card.id}
          className={`job-card ${card.ok ? 'job-card-ok' : 'job-card-failed'}`}
          data-job-card={card.id}
          onClick={() => onOpen(card.recordingId)}
        >
          <div className="job-card-header">
            <span className="job-card-heading">{jobCardHeading(card.op, card.ok)}</span>
            <button
              type="button"
              className="job-card-close"
              onClick={(e) => {
                e.stopPropagation();
                onClose(card.id);
              }}
            >
              ×
            </button>
          </div>
          <div className="job-card-title">{jobCardTitle(card.title)}</div>
          <div className="job-card-summary">{card.summary}</div>
          <div className="job-card-hint">点击查看教程</div>
        </div>
      ))}
    </div>
  );
}
