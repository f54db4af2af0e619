"""Shared settings: the Hypothesis profile that CTest selects keeps the
suite's run time near a minute under the sanitizers."""

import os

from hypothesis import HealthCheck, settings

settings.register_profile(
    "ctest",
    max_examples=60,
    stateful_step_count=40,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.register_profile("dev", max_examples=300, stateful_step_count=60, deadline=None)
settings.load_profile(os.environ.get("DIRINDEX_HYPOTHESIS_PROFILE", "dev"))
