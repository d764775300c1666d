export function LoadErrorScreen(props: { message: string; onRefresh: () => void; refreshing: boolean }) {
  return (
    <main className="centred-screen">
      <h1 className="screen-title">Talvane could not load</h1>
      <p className="alert error" role="alert">
        {props.message}
      </p>
      <button type="button" className="button secondary" onClick={props.onRefresh} disabled={props.refreshing}>
        Refresh
      </button>
    </main>
  );
}
