import { Toaster } from "sonner";

export function ToastArea() {
  return (
    <Toaster
      position="bottom-center"
      theme="dark"
      closeButton
      expand={false}
      toastOptions={{
        classNames: {
          toast: "toast",
          error: "toast-error",
          success: "toast-success",
          info: "toast-info",
          warning: "toast-warning",
        },
      }}
    />
  );
}
