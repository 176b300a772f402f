// A route taken when an answer of the core arrives. The user may have gone elsewhere while the
// core worked; the answer must not pull them back, so the route is taken only while the page still
// shows the place the call was made from.
import { useCallback } from "react";
import { useLocation, useNavigate, useSearchParams } from "react-router";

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

// A view that has taken what its address asked for clears the address's query. An effect that
// waited for data may run after the user has left, before the router has seen it: the clearing
// would then put this view's address over the one the user went to, so it happens only while the
// page still shows the view's own address.
export function useClearSearchHere(): () => void {
  const [, setParams] = useSearchParams();
  const { pathname, search } = useLocation();
  return useCallback(() => {
    if (place() === `#${pathname}${search}`) setParams(new URLSearchParams(), { replace: true });
  }, [pathname, search, setParams]);
}
