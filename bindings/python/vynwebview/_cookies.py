"""Cookies of a context: listed, set and deleted through the host's cookie requests."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, List, Optional

from . import _options

if TYPE_CHECKING:
    from ._session import Session

__all__ = ["cookies", "set_cookie", "delete_cookies"]


def cookies(session: "Session", context: int, domain: Optional[str]) -> List[Dict[str, Any]]:
    members: Dict[str, Any] = {"context": context}
    if domain is not None:
        members["domain"] = _options.text("domain", domain)
    listed: List[Dict[str, Any]] = session.request("cookies", "cookies", **members)["cookies"]
    return listed


def set_cookie(
    session: "Session",
    context: int,
    name: str,
    value: str,
    url: Optional[str],
    domain: Optional[str],
    path: str,
    expires: Optional[int],
    secure: bool,
    http_only: bool,
) -> Dict[str, Any]:
    if (url is None) == (domain is None):
        raise ValueError("give url or domain, one of them")
    members: Dict[str, Any] = {
        "context": context,
        "name": _options.text("name", name),
        "value": _options.text("value", value),
        "path": _options.text("path", path),
        "secure": _options.flag("secure", secure),
        "http_only": _options.flag("http_only", http_only),
    }
    if url is not None:
        members["url"] = _options.text("url", url)
    if domain is not None:
        members["domain"] = _options.text("domain", domain)
    if expires is not None:
        members["expires"] = _options.integer("expires", expires)
    stored: Dict[str, Any] = session.request("set_cookie", "set_cookie", **members)["cookie"]
    return stored


def delete_cookies(session: "Session", context: int, name: Optional[str], domain: Optional[str]) -> int:
    members: Dict[str, Any] = {"context": context}
    if name is not None:
        members["name"] = _options.text("name", name)
    if domain is not None:
        members["domain"] = _options.text("domain", domain)
    return int(session.request("delete_cookies", "delete_cookies", **members)["deleted"])
