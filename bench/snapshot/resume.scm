; A new process resumes the saved state and counts the lists.
(portal-resume "state.snap")
(length lists)
