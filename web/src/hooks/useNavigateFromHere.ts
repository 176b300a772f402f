// A route taken when an answer of the core arrives. The user may have gone elsewhere while the
// core worked; the answer must not pull them back, so the route is taken only while the page still
// shows the place the call was made from.
import { useCallback } from "react";
import { useNavigate } from "react-router";

const place = () => window.location.hash;

// Call it when the request is sent; the function it gives navigates when the answer arrives.
export function useNavigateFromHere(): () => (to: string) => void {
  const navigate = useNavigate();
  return useCallback(() => {
    const asked = place();
    return (to: string) => {
      if (place() === asked) void navigate(to);
    };
  }, [navigate]);
}
